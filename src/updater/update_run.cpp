/*
 * Runs one update check in numbered steps. It fetches the feed's release, compares the required
 * system version, and tests that the running bundle can be replaced. It then downloads the
 * release, unpacks and verifies it in a private folder, installs it, and verifies it again in
 * place. Errors from making the client or reading the feed are returned unchanged. Later failures
 * are mapped through `component_failure` or `not_installed`, which update the `failed_version` and
 * `download_drops` records of UpdaterState. `update_run` fills RunInputs with the production
 * client factory, bundle locator, OS reader and verifier, and `run_update` uses only those inputs.
 */
#include "updater/update_run.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include "base/file.h"
#include "base/log.h"
#include "base/unicode.h"
#include "context/app_context.h"
#include "updater/app_bundle.h"
#include "updater/archive.h"
#include "updater/run_steps.h"

namespace velto::updater {
namespace {

namespace fs = std::filesystem;
using shell::UpdateError;

constexpr std::string_view MINIMUM_SYSTEM_VERSION = "minimum_system_version";
// os-release is a few hundred bytes.
constexpr size_t MAX_OS_RELEASE_BYTES = 64u << 10;

// Keeps private folder names distinct within one process even when two calls read the same clock
// value.
std::atomic<uint64_t> private_folder_counter{0};

std::string private_folder_name() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // The name is the prefix, the pid, the nanoseconds since the epoch (a clock before the epoch
  // counts as 0) and the counter, joined by dashes.
  return std::string(PRIVATE_FOLDER_PREFIX) + std::to_string(::getpid()) + "-" +
         std::to_string(nanos < 0 ? 0 : nanos) + "-" +
         std::to_string(private_folder_counter.fetch_add(1));
}

// The first failing precondition, none when the bundle may be replaced. `work_dir` receives the
// folder the update works in.
std::optional<CannotSelfUpdateReason> check_preconditions(const std::optional<fs::path>& bundle,
                                                          std::optional<fs::path>& work_dir) {
  // With no bundle path known, nothing can be replaced.
  if (!bundle) return CannotSelfUpdateReason::CannotReplace;
  struct stat st;
  // A path with an embedded NUL would be cut short by `c_str()`, so it is treated as unreachable.
  if (has_nul(*bundle) || ::stat(bundle->c_str(), &st) != 0) {
    return CannotSelfUpdateReason::AppFileMoved;
  }
  struct statvfs vfs;
  // Only a successful statvfs that reports a read-only volume refuses. If statvfs fails, the
  // checks go on.
  if (!has_nul(*bundle) && ::statvfs(bundle->c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) {
    return CannotSelfUpdateReason::ReadOnlyVolume;
  }
  // A path such as "/" has no relative part and is its own parent, so there is no folder to
  // replace it in.
  if (!bundle->has_relative_path() || bundle->parent_path() == *bundle) {
    return CannotSelfUpdateReason::CannotReplace;
  }
  const fs::path parent = bundle->parent_path();
  if (has_nul(parent) || ::access(parent.c_str(), W_OK) != 0) {
    return CannotSelfUpdateReason::FolderNotWritable;
  }
  // Both the parent folder and the bundle itself must be writable.
  if (::access(bundle->c_str(), W_OK) != 0) return CannotSelfUpdateReason::CannotReplace;
  // `work_dir` is set only when every earlier check passed. It must be on the bundle's volume,
  // since a rename cannot cross volumes.
  work_dir = update_work_dir(*bundle);
  if (!work_dir || !same_volume(*bundle, *work_dir)) return CannotSelfUpdateReason::CannotReplace;
  return std::nullopt;
}

// Reduces the running and required versions to the run's verdict (step 4).
std::optional<UpdateOutcome> check_system(const shell::Release& release,
                                          const std::function<std::optional<std::string>()>& os) {
  // A release with no readable minimum system version sets no requirement, and the run goes on.
  if (!release.document.is_object()) return std::nullopt;
  auto it = release.document.find(MINIMUM_SYSTEM_VERSION);
  if (it == release.document.end() || !it->is_string()) return std::nullopt;
  const std::string required_text = it->get<std::string>();
  std::optional<std::vector<uint32_t>> running;
  if (auto text = os ? os() : std::nullopt) running = parse_dotted_version(*text);
  const auto required = parse_dotted_version(required_text);
  // An unparsable requirement also sets none, while an unreadable running version refuses the
  // release on the next line.
  if (!required) return std::nullopt;
  if (!running) return NeedsNewerMacOS{release.version, required_text, std::nullopt};
  // Compares field by field, with missing fields counted as 0. Running 14.2 against required
  // 14.2.1 is refused at the third field, since 0 < 1. Running 14.2.0 against required 14.2
  // passes, because all fields are equal.
  const size_t n = std::max(running->size(), required->size());
  for (size_t i = 0; i < n; ++i) {
    const uint32_t have = i < running->size() ? (*running)[i] : 0;
    const uint32_t need = i < required->size() ? (*required)[i] : 0;
    if (have < need) return NeedsNewerMacOS{release.version, required_text, running};
    if (have > need) return std::nullopt;
  }
  return std::nullopt;
}

// The error mapping of a component failure in the download or the installation.
UpdateResult component_failure(UpdaterState& state, const std::string& version,
                               const UpdateError& error) {
  if (is_transient_update_error(error)) {
    uint32_t count = 1;
    {
      auto drops = state.download_drops.lock();
      // Counts only consecutive drops of the same version. A different version starts again at 1.
      if (drops->has_value() && (*drops)->version == version) {
        count = ++(*drops)->count;
      } else {
        *drops = DownloadDrops{version, 1};
      }
    }
    // Below the limit, the transient error itself is returned, so the caller sees an ordinary
    // failure.
    if (count < DOWNLOAD_DROP_LIMIT) return error;
    {
      // The lock is taken again because the first guard was released at its block's end. The log
      // line below is written with no lock held.
      auto drops = state.download_drops.lock();
      *drops = std::nullopt;
    }
    print_stderr("updater: download of " + version + " dropped " + std::to_string(count) +
                 " times: " + error.full_text() + "; deferring to the routine interval");
    return UpdateOutcome{DownloadKeptDropping{version}};
  }
  // A lasting plain-message failure means the release could not be had. Any other lasting failure
  // means the installation did not complete.
  if (error.kind() == UpdateError::Kind::Message) {
    remember_failed_version(state, version);
    return UpdateOutcome{NotInstalled{version, NotInstalledReason::NotAvailable, false}};
  }
  print_stderr("updater: installing " + version + " failed: " + error.full_text());
  remember_failed_version(state, version);
  return UpdateOutcome{NotInstalled{version, NotInstalledReason::DidNotComplete, false}};
}

UpdateOutcome not_installed(UpdaterState& state, const std::string& version,
                            NotInstalledReason reason, bool removed, const std::string& line) {
  print_stderr(line);
  remember_failed_version(state, version);
  return NotInstalled{version, reason, removed};
}

// Removes a bundle refused where it was installed: first moved out of its path in one rename
// (into the work folder, on its volume), so that a process ended half-way through the deletion
// never leaves a half bundle that still starts; removed in place when it cannot be moved. True
// when the removal succeeded and nothing is left at the path.
bool remove_rejected_bundle(const fs::path& bundle, const fs::path& work_dir) {
  // The pid and the counter give each rejected bundle its own name in the work folder.
  static std::atomic<uint64_t> counter{0};
  const fs::path out =
      work_dir / (std::string(REJECTED_FOLDER_PREFIX) + std::to_string(::getpid()) + "-" +
                  std::to_string(counter.fetch_add(1)));
  std::error_code ec;
  // Preconditions put the work folder on the bundle's volume, so this rename moves the whole
  // bundle in one step. Any later deletion happens out of its path.
  if (!has_nul(bundle) && ::rename(bundle.c_str(), out.c_str()) == 0) {
    shell::report_install_step(run_step::REJECTED_MOVED_OUT);
    fs::remove_all(out, ec);
  } else {
    // When the rename fails, the bundle is deleted where it lies.
    fs::remove_all(bundle, ec);
  }
  shell::report_install_step(run_step::REJECTED_REMOVED);
  // `ec` belongs to whichever removal ran. Success also requires that nothing remains at the
  // bundle's path.
  return !ec && !path_present(bundle);
}

// Removes the work folder when the run left it empty.
struct WorkDirCleanup {
  std::optional<fs::path> dir;
  ~WorkDirCleanup() {
    // rmdir removes only an empty folder, so a work folder still holding anything stays.
    if (dir) ::rmdir(dir->c_str());
  }
};

// The production client: the update component's updater.
class ComponentClient final : public UpdateClient {
 public:
  explicit ComponentClient(shell::Updater updater) : updater_(std::move(updater)) {}
  Result<std::optional<shell::Release>, UpdateError> check_feed() override {
    return updater_.check_feed();
  }
  Result<std::vector<uint8_t>, UpdateError> download(const shell::Release& release) override {
    return updater_.download(release);
  }
  Result<void, UpdateError> install(const shell::Release& release, std::span<const uint8_t> data,
                                    const fs::path& bundle, const fs::path& work_dir) override {
    return updater_.install(release, data, bundle, work_dir);
  }

 private:
  shell::Updater updater_;
};

}  // namespace

// Trims white space, then splits at dots, allowing one leading '+' per field. For example,
// "14.2.1" gives [14, 2, 1]. "1..2", "1.a" and any field above UINT32_MAX give none.
std::optional<std::vector<uint32_t>> parse_dotted_version(std::string_view text) {
  text = unicode::trim_white_space(text);
  if (text.empty()) return std::nullopt;
  std::vector<uint32_t> out;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    // For the last field, `dot` is npos, and `substr` clamps the overflowed length to the rest of
    // the text.
    std::string_view piece = text.substr(start, dot - start);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<uint64_t>(c - '0');
      if (value > UINT32_MAX) return std::nullopt;
    }
    out.push_back(static_cast<uint32_t>(value));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Scans every line, so the last VERSION_ID wins. Matching surrounding quotes are removed:
// VERSION_ID="22.04" gives 22.04. A file with no such line gives none.
std::optional<std::string> os_release_version_id(std::string_view text) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    constexpr std::string_view KEY = "VERSION_ID=";
    if (!line.starts_with(KEY)) continue;
    std::string_view value = line.substr(KEY.size());
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    found = std::string(value);
  }
  return found;
}

std::optional<std::string> running_os_version() {
  // Falls back to the second file only when the first is missing. Any other read error, or a first
  // file without VERSION_ID, gives none.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    // /etc/os-release is a link into /usr/lib on most systems.
    auto text = read_regular_file(path, MAX_OS_RELEASE_BYTES, FileLinks::Follow);
    if (text) return os_release_version_id(*text);
    if (text.error().kind != FileReadError::Kind::Missing) return std::nullopt;
  }
  return std::nullopt;
}

bool same_volume(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  if (has_nul(a) || has_nul(b)) return false;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // Two paths are on the same volume when stat reports the same device number for both.
  return sa.st_dev == sb.st_dev;
}

bool has_nul(const fs::path& p) {
  return p.native().find('\0') != std::string::npos;
}

std::string work_dir_name() {
  // The user id in the name gives each user a separate work folder in the same parent.
  return ".velto-update-" + std::to_string(::getuid());
}

bool is_private_work_dir(const struct stat& st) {
  // Requires a directory owned by the current user, with no permission bits for group or others.
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

std::optional<fs::path> update_work_dir(const fs::path& bundle) {
  const fs::path dir = bundle.parent_path() / work_dir_name();
  if (has_nul(dir)) return std::nullopt;
  // An existing entry is accepted here, and lstat then checks it. Because lstat does not follow
  // links, a link named like the folder is refused.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !is_private_work_dir(st)) return std::nullopt;
  return dir;
}

void remember_failed_version(UpdaterState& state, const std::string& version) {
  auto failed = state.failed_version.lock();
  *failed = version;
}

// Steps run in order. Every failure from the download on becomes an outcome or a component error
// and records the version as described in `component_failure` and `not_installed`. Only a
// complete, verified installation clears the drop count.
UpdateResult run_update(const RunInputs& inputs, UpdaterState& state, bool manual) {
  // 1. The updater, with the feed's time-out.
  auto client = inputs.make_client(FEED_TIMEOUT);
  if (!client) return client.error();

  // 2. The feed.
  auto offered = (*client)->check_feed();
  if (!offered) return offered.error();
  // A feed that answers without a release means nothing newer is offered.
  if (!offered->has_value()) return UpdateOutcome{UpToDate{}};
  shell::Release release = std::move(**offered);
  const std::string version = release.version;

  // 3. A version that failed earlier in this process.
  if (manual) {
    *state.failed_version.lock() = std::nullopt;
    *state.download_drops.lock() = std::nullopt;
  } else {
    // A routine check skips a version that already failed in this process. A manual check cleared
    // both records just above, so it always tries again.
    auto failed = state.failed_version.lock();
    if (failed->has_value() && **failed == version) return UpdateOutcome{FailedEarlier{version}};
  }

  // 4. The operating system this release needs.
  if (auto needs = check_system(release, inputs.os_version)) return *needs;

  // 5. Whether the running bundle can be replaced where it is.
  const std::optional<fs::path> bundle = inputs.bundle();
  std::optional<fs::path> work_dir;
  // Declared before the precondition check, so every return from here on removes the work folder
  // when the run left it empty.
  WorkDirCleanup cleanup;
  auto cannot = check_preconditions(bundle, work_dir);
  cleanup.dir = work_dir;
  if (cannot) return UpdateOutcome{CannotSelfUpdate{version, *cannot}};

  // 6. The download, its signature checked by the component.
  release.timeout = DOWNLOAD_TIMEOUT;
  auto data = (*client)->download(release);
  // A failed download goes through the drop counting, so a transient failure is retried until the
  // limit.
  if (!data) return component_failure(state, version, data.error());
  shell::report_install_step(run_step::DOWNLOADED);

  // 7-9. Unpack into a private folder and judge the bundle there, before anything changes. A
  // write the disk refuses (full, over quota, an I/O error) is no verdict on the update: it is
  // counted like a dropped download and tried again later.
  std::optional<VerifyError> failure;
  int disk_error = 0;
  const fs::path private_dir = *work_dir / private_folder_name();
  // Returns 0 on success, else the errno of the failed mkdir.
  auto make_private_dir = [&] { return ::mkdir(private_dir.c_str(), 0700) == 0 ? 0 : errno; };
  int mkdir_error = make_private_dir();
  // The work folder stood empty through the download, and the sweep at start removes an empty
  // one: made again, with the same checks, it takes the private folder.
  if (mkdir_error == ENOENT && update_work_dir(*bundle) == work_dir)
    mkdir_error = make_private_dir();
  // A storage errno is remembered in `disk_error`, so step 10 treats the failure as transient
  // rather than as a verdict.
  if (mkdir_error != 0) {
    if (is_storage_errno(mkdir_error)) disk_error = mkdir_error;
    failure =
        VerifyError{VerifyErrorKind::CouldNotCheck,
                    std::string("could not make a private folder: ") + std::strerror(mkdir_error)};
  } else {
    const fs::path unpacked = private_dir / "Velto.app";
    // The folder's own mode is wide, but it sits inside the 0700 private folder, which keeps other
    // users out.
    if (::mkdir(unpacked.c_str(), 0777) != 0) {
      if (is_storage_errno(errno)) disk_error = errno;
      failure = VerifyError{
          VerifyErrorKind::CouldNotCheck,
          std::string("could not make a folder to unpack into: ") + std::strerror(errno)};
    } else if (VerifyResult r = unpack_update_archive(*data, unpacked, &disk_error); !r) {
      failure = r.error();
    } else {
      shell::report_install_step(run_step::UNPACKED_PRIVATELY);
      if (VerifyResult v = verify_app_bundle(inputs.verifier, unpacked, version); !v) {
        failure = v.error();
      } else {
        shell::report_install_step(run_step::VERIFIED_PRIVATELY);
      }
    }
    std::error_code ec;
    // The private folder and everything unpacked into it is removed whether verification passed or
    // not.
    fs::remove_all(private_dir, ec);
    shell::report_install_step(run_step::PRIVATE_FOLDER_REMOVED);
  }

  // 10. A failure before installation.
  if (failure) {
    // A disk failure is turned into a storage error, which `is_transient_update_error` counts as
    // transient. It is therefore counted like a dropped download.
    if (failure->kind == VerifyErrorKind::CouldNotCheck && disk_error != 0) {
      return component_failure(state, version, shell::UpdateError::storage(failure->message));
    }
    if (failure->kind == VerifyErrorKind::CouldNotCheck) {
      return not_installed(state, version, NotInstalledReason::DidNotComplete, false,
                           "updater: " + version + " could not be checked: " + failure->message);
    }
    return not_installed(
        state, version, NotInstalledReason::FailedCheck, false,
        "updater: " + version + " was not installed: " + fmt_verify_error(*failure));
  }

  // 11. The installation, signature checked again by the component.
  if (auto installed = (*client)->install(release, *data, *bundle, *work_dir); !installed) {
    // An installation failure is mapped like a download failure: transient failures are counted,
    // and lasting ones mark the version failed.
    return component_failure(state, version, installed.error());
  }
  shell::report_install_step(run_step::INSTALLED);

  // 12. The bundle judged again where it now lies.
  if (auto in_place = inputs.bundle()) {
    // Verifies again at the path where the bundle is found now. If no bundle can be located, this
    // step is skipped.
    VerifyResult r = verify_installed_app(inputs.verifier, *in_place, version);
    if (!r && r.error().kind == VerifyErrorKind::CouldNotCheck) {
      return not_installed(
          state, version, NotInstalledReason::DidNotComplete, false,
          "updater: " + version +
              " was installed but could not be checked afterwards: " + r.error().message);
    }
    if (!r) {
      // A bundle that fails this check is removed, and whether that succeeded is reported in the
      // outcome.
      const bool removed = remove_rejected_bundle(*in_place, *work_dir);
      return not_installed(state, version, NotInstalledReason::FailedCheckAfterInstall, removed,
                           "updater: " + version + " failed its check where it was installed " +
                               "(removed: " + (removed ? "true" : "false") +
                               "): " + fmt_verify_error(r.error()));
    }
    shell::report_install_step(run_step::VERIFIED_IN_PLACE);
  }

  // 13. Installed.
  *state.download_drops.lock() = std::nullopt;
  // The last step is reached only after installation succeeded and any in-place check passed.
  return UpdateOutcome{Installed{version}};
}

shell::ArchiveUnpacker install_unpacker() {
  return [](std::span<const uint8_t> archive,
            const fs::path& into) -> Result<void, shell::UnpackError> {
    int disk_error = 0;
    if (VerifyResult r = unpack_update_archive_to_install(archive, into, &disk_error); !r) {
      // `disk_error` marks the failure as one of storage, so the component can tell a refused
      // write from a bad archive.
      return shell::UnpackError{fmt_verify_error(r.error()), disk_error != 0};
    }
    return {};
  };
}

UpdateResult update_run(const shell::AppHandle& app, UpdaterState& state, bool manual) {
  const Settings& settings = app.context().settings;
  RunInputs inputs;
  // Each call builds a new component updater with the given time-out and the install unpacker
  // above, and wraps it as an UpdateClient.
  inputs.make_client =
      [app](
          std::chrono::milliseconds timeout) -> Result<std::unique_ptr<UpdateClient>, UpdateError> {
    auto builder = shell::updater_builder(app);
    if (!builder) return builder.error();
    builder->timeout(timeout).unpacker(install_unpacker());
    auto updater = builder->build();
    if (!updater) return updater.error();
    return std::unique_ptr<UpdateClient>(std::make_unique<ComponentClient>(std::move(*updater)));
  };
  inputs.bundle = [] { return running_app_bundle(); };
  inputs.os_version = [] { return running_os_version(); };
  // The verifier is built from the signing team id, the app identifier from the config and the
  // codesign public key.
  inputs.verifier = {settings.signing_team_id, app.context().config.identifier,
                     settings.codesign_pubkey};
  return run_update(inputs, state, manual);
}

}  // namespace velto::updater
