// When update checks run: the routine thread "velto-updater" (a first check after a delay, then
// one after every wait) and the manual thread "velto-updater-manual" that "Check for Updates…"
// starts. Both check through run_update_check (check.h).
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

inline constexpr std::string_view ROUTINE_THREAD_NAME = "velto-updater";
inline constexpr std::string_view MANUAL_THREAD_NAME = "velto-updater-manual";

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

}  // namespace velto::updater
