// When and how an update check runs: the routine thread "velto-updater", the manual thread
// "velto-updater-manual" that "Check for Updates…" starts, and run_update_check, the single road
// of every check (one check at a time; a manual check may wait for the running one).
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "shell/app.h"
#include "updater/state.h"
#include "updater/update_run.h"

namespace velto::updater {

inline constexpr Duration FIRST_CHECK_DELAY = std::chrono::seconds(45);
inline constexpr Duration BUSY_RETRY_DELAY = std::chrono::seconds(300);
inline constexpr Duration NETWORK_RETRY_DELAY = std::chrono::seconds(1800);
inline constexpr Duration ROUTINE_INTERVAL = std::chrono::seconds(21600);
// Longest wait of a first-attempt manual check for a running check, from its dialog's dismissal.
inline constexpr Duration RUNNING_CHECK_WAIT = std::chrono::seconds(1830);

inline constexpr std::string_view ROUTINE_THREAD_NAME = "velto-updater";
inline constexpr std::string_view MANUAL_THREAD_NAME = "velto-updater-manual";

inline constexpr std::string_view CHECKING_TITLE = "Checking for updates";
inline constexpr std::string_view CHECKING_TEXT =
    "A check is already running. You'll get its result as soon as it finishes.";
inline constexpr std::string_view STILL_CHECKING_TITLE = "Still checking for updates";
inline constexpr std::string_view STILL_RUNNING_TEXT =
    "The running check hasn't finished yet. Choose Check for Updates… again in a little while.";
inline constexpr std::string_view ANOTHER_CHECK_TEXT =
    "Another check started just now. Choose Check for Updates… again in a little while.";

// What the routine thread does after a check: wait this long before the next one, or end
// (none: an update is installed or already waits). A failure that escaped the check is handled
// by the loop itself (ROUTINE_INTERVAL).
std::optional<Duration> next_routine_wait(const UpdateResult& result);

// Starts the routine thread (once, from setup); a thread that cannot start is logged.
void start_background_update_check(const shell::AppHandle& app, UpdateRun run);
// Body of the routine thread: FIRST_CHECK_DELAY, then a check after every wait until the end.
void background_update_loop(shell::AppHandle app, const UpdateRun& run);

// "Check for Updates…": starts the manual thread unless one is pending or running.
void start_manual_update_check(const shell::AppHandle& app, UpdaterState& state, UpdateRun run);
// Body of the manual thread; clears manual_requested however it ends.
void manual_update_check(shell::AppHandle app, const UpdateRun& run);

// One check, on an update thread (never the main thread): answers at once when an installed
// update waits, lets one check run at a time, drives `run` to its end, applies the outcome to
// the state, the menu items and the pages, records and reports the result.
UpdateResult run_update_check(const shell::AppHandle& app, const UpdateRun& run, bool manual,
                              bool first_attempt);

// The answer while an installed update waits: for a manual check the restart offer again.
AlreadyWaiting reply_update_waiting(const shell::AppHandle& app, bool manual);

}  // namespace velto::updater
