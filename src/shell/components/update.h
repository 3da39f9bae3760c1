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

// Unpacks an archive into an existing empty folder (the caller's hardened reader).
using ArchiveUnpacker = std::function<Result<void, std::string>(std::span<const uint8_t>,
                                                                const std::filesystem::path&)>;

class Updater {
 public:
  // Nothing newer (none), the offered release, or the error.
  Result<std::optional<Release>, UpdateError> check_feed() const;
  // The archive data, once its signature has been accepted.
  Result<std::vector<uint8_t>, UpdateError> download(const Release& release) const;
  // Checks the signature again, unpacks the archive into a staging folder inside `work_dir`
  // (which must lie on the bundle's volume), moves `bundle` aside and the new bundle into its
  // place (putting the old one back when that fails), marks it with the current time and
  // removes the staging folder with the old bundle.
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
