// The update run's parts, apart from the application so tests can drive every branch: the
// update component behind a small interface, the machine's facts as inputs, and the helpers of
// the run (dotted versions, the operating system's version, same volume, the work folder).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/components/update.h"
#include "updater/state.h"
#include "updater/verify.h"

namespace velto::updater {

inline constexpr std::chrono::seconds FEED_TIMEOUT{30};
inline constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{1800};
inline constexpr uint32_t DOWNLOAD_DROP_LIMIT = 3;

// The run's own steps between the download and the end, reported through the installation's
// step seam (shell::report_install_step) beside the installation's steps.
namespace run_step {
inline constexpr std::string_view DOWNLOADED = "downloaded";
inline constexpr std::string_view UNPACKED_PRIVATELY = "unpacked privately";
inline constexpr std::string_view VERIFIED_PRIVATELY = "verified privately";
inline constexpr std::string_view PRIVATE_FOLDER_REMOVED = "private folder removed";
inline constexpr std::string_view INSTALLED = "installed";
inline constexpr std::string_view VERIFIED_IN_PLACE = "verified in place";
inline constexpr std::string_view REJECTED_MOVED_OUT = "rejected moved out";
inline constexpr std::string_view REJECTED_REMOVED = "rejected removed";
}  // namespace run_step

// The names of the folders a run and an installation make in the work folder, each followed by
// the process id, "-" and more: the private folder of the unpacked copy, the installation's
// staging folder, and a bundle refused where it was installed, on its way out.
inline constexpr std::string_view PRIVATE_FOLDER_PREFIX = "velto-update-check-";
inline constexpr std::string_view STAGING_FOLDER_PREFIX = shell::STAGING_FOLDER_PREFIX;
inline constexpr std::string_view REJECTED_FOLDER_PREFIX = "velto-rejected-";

// What the run asks of the update component.
class UpdateClient {
 public:
  virtual ~UpdateClient() = default;
  virtual Result<std::optional<shell::Release>, shell::UpdateError> check_feed() = 0;
  virtual Result<std::vector<uint8_t>, shell::UpdateError> download(
      const shell::Release& release) = 0;
  virtual Result<void, shell::UpdateError> install(const shell::Release& release,
                                                   std::span<const uint8_t> data,
                                                   const std::filesystem::path& bundle,
                                                   const std::filesystem::path& work_dir) = 0;
};

struct RunInputs {
  // Builds the client with the feed request's time-out.
  std::function<Result<std::unique_ptr<UpdateClient>, shell::UpdateError>(
      std::chrono::milliseconds feed_timeout)>
      make_client;
  // The running bundle (running_app_bundle), asked before the preconditions and again after
  // the installation.
  std::function<std::optional<std::filesystem::path>()> bundle;
  // The running operating system's version text, none when it cannot be read.
  std::function<std::optional<std::string>()> os_version;
  VerifierConfig verifier;
};

// One run of the update (see update_run.h) with its inputs given.
UpdateResult run_update(const RunInputs& inputs, UpdaterState& state, bool manual);

// Trims Unicode white space, splits on ".", parses each piece as an unsigned 32-bit decimal (an
// optional leading "+", then digits only); none when any piece fails.
std::optional<std::vector<uint32_t>> parse_dotted_version(std::string_view text);

// The VERSION_ID of an os-release file's text (quotes removed), none without one.
std::optional<std::string> os_release_version_id(std::string_view text);
// VERSION_ID of /etc/os-release (or /usr/lib/os-release when the first is missing).
std::optional<std::string> running_os_version();

// The device numbers of the two paths' metadata (following links) are equal; false when either
// cannot be read.
bool same_volume(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the path holds a NUL byte, which no system call can take.
bool has_nul(const std::filesystem::path& p);

// The name of the work folder beside the bundle: ".velto-update-" and this user's id.
std::string work_dir_name();
// Whether the work folder whose metadata is `st` may be used and cleared: a folder of this user's
// that no one else may read, write or enter (mode & 077 == 0).
bool is_private_work_dir(const struct stat& st);

// The folder an update of `bundle` works in: work_dir_name() beside the bundle, on its
// volume (the system's temporary folder is often on another, in memory). Made with mode 0700
// when missing; refused (none) when it is not a folder of this user's that only they can write.
std::optional<std::filesystem::path> update_work_dir(const std::filesystem::path& bundle);

void remember_failed_version(UpdaterState& state, const std::string& version);

}  // namespace velto::updater
