// The update component's updater: the feed over HTTPS, the download of a release archive whose
// minisign signature is checked before the data is handed over, and the installation of that
// archive over the running bundle.
//
// The release document (JSON object; other keys are ignored):
//   "version"    the release's semantic version (a leading "v" is allowed)
//   "url"        https address of the archive (Velto.app.tar.gz)
//   "signature"  Base64 of the archive's minisign signature file
//   "minimum_system_version"  optional; read by the update run, not here
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/semver.h"
#include "shell/app.h"
#include "shell/components/components.h"
#include "shell/components/update_error.h"

namespace velto::shell {

// Most bytes an archive download may hold.
inline constexpr uint64_t MAX_ARCHIVE_DOWNLOAD_BYTES = 1ull << 30;
// Most bytes a release document may hold.
inline constexpr uint64_t MAX_RELEASE_DOCUMENT_BYTES = 1u << 20;
// Most bytes of the document's "version" and "minimum_system_version" texts: a longer one makes
// the document invalid, so no longer text of the feed reaches a dialog or a menu item.
inline constexpr size_t MAX_RELEASE_TEXT_BYTES = 256;

// The release a feed offers.
struct Release {
  std::string version;      // as the document gives it
  nlohmann::json document;  // the whole release document
  std::string archive_url;
  std::string signature;  // Base64 of the minisign signature file
  // Bounds the whole download request; the caller sets it before downloading.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// Parses a release document: an HTTP client error with a JSON decoding cause when the bytes are
// no JSON, the release-not-found error when the JSON is no valid release.
Result<Release, UpdateError> parse_release_document(std::string_view bytes);

// Checks an archive's minisign signature (Base64 of the signature file) against the public key
// (Base64 of the public-key file); with `require_version`, the trusted comment must hold
// "version:" + `version` (a leading "v" on either side ignored). A Signature error otherwise.
Result<void, UpdateError> verify_update_signature(std::span<const uint8_t> data,
                                                  std::string_view signature,
                                                  std::string_view public_key, bool require_version,
                                                  std::string_view version);

// Why an archive did not unpack; `storage` when the disk refused a write (full, over quota, an
// I/O error) rather than the archive breaking a rule.
struct UnpackError {
  std::string text;
  bool storage = false;
};

// Unpacks an archive into an existing empty folder (the caller's hardened reader).
using ArchiveUnpacker = std::function<Result<void, UnpackError>(std::span<const uint8_t>,
                                                                const std::filesystem::path&)>;

// The installation's staging folder in the work folder: this prefix, the process id, "-" and a
// counter (the sweep at start knows the folders it may clear by it).
inline constexpr std::string_view STAGING_FOLDER_PREFIX = "velto-install-";

// The steps of an installation, in order, as the step seam below reports them. With the
// exchange: "staging made", "unpacked", "flushed", "exchanged", "parent flushed", "marked",
// "cleaned". Where the file system cannot exchange: "moved aside" and "moved in" take the place
// of "exchanged".
namespace install_step {
inline constexpr std::string_view STAGING_MADE = "staging made";
inline constexpr std::string_view UNPACKED = "unpacked";
inline constexpr std::string_view FLUSHED = "flushed";
inline constexpr std::string_view EXCHANGED = "exchanged";
inline constexpr std::string_view MOVED_ASIDE = "moved aside";
inline constexpr std::string_view MOVED_IN = "moved in";
inline constexpr std::string_view PARENT_FLUSHED = "parent flushed";
inline constexpr std::string_view MARKED = "marked";
inline constexpr std::string_view CLEANED = "cleaned";
}  // namespace install_step

// Seams for tests (a child process that ends itself at a named step, a file system that cannot
// exchange). Both are empty in the program. Set them before any installation starts.
struct InstallSeams {
  // Called with the name of every step as it is reached.
  void (*step)(std::string_view name) = nullptr;
  // Replaces the exchange of two folders: 0 or an errno value.
  int (*exchange)(const char* from, const char* to) = nullptr;
};
void set_install_seams(InstallSeams seams);
// Reports a step to the seam (the update run reports its own steps through it too).
void report_install_step(std::string_view name);

class Updater {
 public:
  // Nothing newer (none), the offered release, or the error.
  Result<std::optional<Release>, UpdateError> check_feed() const;
  // The archive data, once its signature has been accepted.
  Result<std::vector<uint8_t>, UpdateError> download(const Release& release) const;
  // Checks the signature again, unpacks the archive into a staging folder inside `work_dir`
  // (which must lie on the bundle's volume), flushes every unpacked file and folder to the disk,
  // exchanges the new bundle with the installed one in one step (so the bundle's path always
  // holds a whole bundle; where the file system cannot exchange, moves the installed one aside
  // and the new one in, putting the old one back when that fails), flushes the bundle's folder,
  // marks the bundle with the current time and removes the staging folder with the old bundle.
  // A write the disk refused is a Storage error.
  Result<void, UpdateError> install(const Release& release, std::span<const uint8_t> data,
                                    const std::filesystem::path& bundle,
                                    const std::filesystem::path& work_dir) const;

 private:
  friend class UpdaterBuilder;
  UpdateSettings settings_;
  SemVer current_;
  std::chrono::milliseconds timeout_{std::chrono::seconds(30)};
  std::string ca_file_;
  std::string user_agent_;
  ArchiveUnpacker unpacker_;
};

class UpdaterBuilder {
 public:
  UpdaterBuilder(UpdateSettings settings, SemVer current_version);
  // The feed request's time-out.
  UpdaterBuilder& timeout(std::chrono::milliseconds timeout);
  // Test builds only: the certificate the test server's TLS is checked against.
  UpdaterBuilder& ca_file(std::string path);
  UpdaterBuilder& unpacker(ArchiveUnpacker unpacker);
  // An Io error when an endpoint is not an https address or there is none.
  Result<Updater, UpdateError> build() const;

 private:
  Updater updater_;
};

// A builder from the component's registered settings and the application's version; an Io error
// when the component was not registered.
Result<UpdaterBuilder, UpdateError> updater_builder(AppHandle app);

}  // namespace velto::shell
