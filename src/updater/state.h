// The self-updater's shared state and the values a check produces: the outcome of an update run,
// the class of a failed check, the message for the user and the report kept of it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/poisonable_mutex.h"
#include "base/result.h"
#include "shell/app.h"
#include "shell/components/update_error.h"
#include "shell/menu.h"

namespace velto::updater {

// ---- outcomes of an update run ----

enum class CannotSelfUpdateReason {
  AppFileMoved,
  ReadOnlyVolume,
  FolderNotWritable,
  CannotReplace
};
enum class NotInstalledReason {
  NotAvailable,
  DidNotComplete,
  FailedCheck,
  FailedCheckAfterInstall
};

// The feed offers nothing newer than the running version.
struct UpToDate {
  bool operator==(const UpToDate&) const = default;
};
// The release was installed now and waits for a restart.
struct Installed {
  std::string version;
  bool operator==(const Installed&) const = default;
};
// An installed update already waits; no update run took place.
struct AlreadyWaiting {
  bool operator==(const AlreadyWaiting&) const = default;
};
// The running bundle cannot be replaced where it is.
struct CannotSelfUpdate {
  std::string version;
  CannotSelfUpdateReason reason;
  bool operator==(const CannotSelfUpdate&) const = default;
};
// The release needs a newer operating system than this machine runs.
struct NeedsNewerMacOS {
  std::string version;
  std::string required;                          // as the release names it
  std::optional<std::vector<uint32_t>> running;  // none: the running version was unreadable
  bool operator==(const NeedsNewerMacOS&) const = default;
};
// The release was not installed.
struct NotInstalled {
  std::string version;
  NotInstalledReason reason;
  bool removed = false;  // FailedCheckAfterInstall only: the rejected bundle is gone
  bool operator==(const NotInstalled&) const = default;
};
// This version already failed to install in this process; a routine check does not fetch it.
struct FailedEarlier {
  std::string version;
  bool operator==(const FailedEarlier&) const = default;
};
// The transient download failures of this version reached the limit.
struct DownloadKeptDropping {
  std::string version;
  bool operator==(const DownloadKeptDropping&) const = default;
};
// Another check was running.
struct Busy {
  bool operator==(const Busy&) const = default;
};

// In this order (the variant's index is the outcome's number).
using UpdateOutcome =
    std::variant<UpToDate, Installed, AlreadyWaiting, CannotSelfUpdate, NeedsNewerMacOS,
                 NotInstalled, FailedEarlier, DownloadKeptDropping, Busy>;

// What a check ends with: an outcome, or the update component's error unchanged.
using UpdateResult = Result<UpdateOutcome, shell::UpdateError>;

// ---- failed checks ----

enum class UpdateErrorKind {
  Network,       // transient: worth another try soon
  Feed,          // not transient
  FeedNoAnswer,  // the feed answered with no valid release
};

// "Network", "Feed" or "FeedNoAnswer".
std::string_view update_error_kind_name(UpdateErrorKind kind);

// Whether a failure of the update component is worth another try soon: a plain message is,
// unless the first "status: " in it is followed by a three-digit 4xx code other than 408 and 429;
// an HTTP client error is, unless its chain of causes holds a JSON decoding error; a write the
// disk refused (full, over quota, an I/O error) is; nothing else is.
bool is_transient_update_error(const shell::UpdateError& error);

// FeedNoAnswer for a feed without a valid release, else Network when transient, else Feed.
UpdateErrorKind classify_update_error(const shell::UpdateError& error);

// ---- messages and reports ----

// One message for the user.
struct UpdateMessage {
  std::string title;
  std::string text;
  bool notify_in_background = false;  // a routine check shows it
  bool needs_attention = false;       // a routine check shows it as a dialog on the main window
  bool offers_restart = false;        // a manual check shows it as the restart offer

  bool operator==(const UpdateMessage&) const = default;
};

// The message of a finished check, as kept for a manual check that waited for it.
struct UpdateReport {
  std::string title;
  std::string text;
  bool notify_in_background = false;
  bool needs_attention = false;
  bool offers_restart = false;
  uint64_t sequence = 0;           // finished_checks right after this check was counted
  bool from_manual_check = false;  // a manual check produced it

  UpdateMessage message() const {
    return {title, text, notify_in_background, needs_attention, offers_restart};
  }
  bool operator==(const UpdateReport&) const = default;
};

// ---- the state ----

// A version whose download or installation failed transiently, and how many times.
struct DownloadDrops {
  std::string version;
  uint32_t count = 0;
  bool operator==(const DownloadDrops&) const = default;
};

// Wakes a manual check that waits for the running check; guards no data of its own.
struct CheckDone {
  std::mutex mutex;
  std::condition_variable cv;
};

// The one record that the routine thread, the manual check, the menu handler and the page
// commands share. Exactly one per process, registered by setup and found with updater_state().
// No lock here is ever held across a dialog, a menu change or an update run, nor two at once.
struct UpdaterState {
  UpdaterState(shell::MenuItem check, shell::MenuItem restart)
      : check_item(std::move(check)), restart_item(std::move(restart)) {}
  UpdaterState(const UpdaterState&) = delete;
  UpdaterState& operator=(const UpdaterState&) = delete;

  // "Check for Updates…": disabled while a check runs.
  const shell::MenuItem check_item;
  // "Restart to Update": retitled and enabled once an update is installed.
  const shell::MenuItem restart_item;
  // Written before `ready` is set, so a reader that sees `ready` finds the version.
  PoisonableMutex<std::optional<std::string>> installed_version;
  CheckDone check_done;
  // The last version whose run ended in NotInstalled in this process.
  PoisonableMutex<std::optional<std::string>> failed_version;
  PoisonableMutex<std::optional<DownloadDrops>> download_drops;
  PoisonableMutex<std::optional<UpdateReport>> last_report;
  // +1 after every update run, with or without a message.
  std::atomic<uint64_t> finished_checks{0};
  // An installed update waits for a restart; never cleared.
  std::atomic<bool> ready{false};
  // One check owns the update run; cleared only by finish_check.
  std::atomic<bool> check_running{false};
  // A manual check thread is pending or running.
  std::atomic<bool> manual_requested{false};
  std::atomic<bool> told_cannot_update{false};
  std::atomic<bool> told_needs_newer_macos{false};
};

// The error of updater_state() when no state is registered.
inline constexpr std::string_view UPDATER_STATE_MISSING_TEXT =
    "state() called before manage() for velto_desktop_lib::updater::UpdaterState";

// The registered state.
Result<UpdaterState*> updater_state(const shell::AppHandle& app);

// Clears check_running under check_done's mutex and wakes every waiting manual check.
void finish_check(UpdaterState& state);

}  // namespace velto::updater
