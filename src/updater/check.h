// How an update check runs: run_update_check, the single road of every check (one check at a
// time; a manual check may wait for the running one). When checks run is in schedule.h.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "shell/app.h"
#include "updater/state.h"
#include "updater/update_run.h"

namespace velto::updater {

// Longest wait of a first-attempt manual check for a running check, from its dialog's dismissal.
inline constexpr Duration RUNNING_CHECK_WAIT = std::chrono::seconds(1830);

inline constexpr std::string_view CHECKING_TITLE = "Checking for updates";
inline constexpr std::string_view CHECKING_TEXT =
    "A check is already running. You'll get its result as soon as it finishes.";
inline constexpr std::string_view STILL_CHECKING_TITLE = "Still checking for updates";
inline constexpr std::string_view STILL_RUNNING_TEXT =
    "The running check hasn't finished yet. Choose Check for Updates… again in a little while.";
inline constexpr std::string_view ANOTHER_CHECK_TEXT =
    "Another check started just now. Choose Check for Updates… again in a little while.";

// One check, on an update thread (never the main thread): answers at once when an installed
// update waits, lets one check run at a time, drives `run` to its end, applies the outcome to
// the state, the menu items and the pages, records and reports the result.
UpdateResult run_update_check(const shell::AppHandle& app, const UpdateRun& run, bool manual,
                              bool first_attempt);

// The answer while an installed update waits: for a manual check the restart offer again.
AlreadyWaiting reply_update_waiting(const shell::AppHandle& app, bool manual);

}  // namespace velto::updater
