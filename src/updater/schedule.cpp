/*
 * Runs update checks on two detached threads and decides when the routine one checks next. The
 * routine thread first sweeps leftovers of earlier runs, then loops: sleep, check, log a failure,
 * and take the next wait from next_routine_wait until that gives none. The manual thread is gated
 * by state.manual_requested: the starter sets it, and it is cleared when the thread ends or cannot
 * be spawned, so only one manual check is pending or running at a time.
 */
#include "updater/schedule.h"

#include <string>
#include <utility>

#include "base/log.h"
#include "base/thread.h"
#include "updater/app_bundle.h"
#include "updater/check.h"
#include "updater/leftovers.h"
#include "updater/messages.h"

namespace velto::updater {

std::optional<Duration> next_routine_wait(const UpdateResult& result) {
  if (!result.ok()) {
    // Network failures retry after 1800 s, every other failure after the routine 21600 s.
    return classify_update_error(result.error()) == UpdateErrorKind::Network ? NETWORK_RETRY_DELAY
                                                                             : ROUTINE_INTERVAL;
  }
  const UpdateOutcome& outcome = *result;
  if (std::holds_alternative<Busy>(outcome)) return BUSY_RETRY_DELAY;
  // An installed or waiting update ends the routine thread; Busy retries after 300 s, any other
  // outcome after 21600 s.
  if (std::holds_alternative<Installed>(outcome) ||
      std::holds_alternative<AlreadyWaiting>(outcome)) {
    return std::nullopt;
  }
  return ROUTINE_INTERVAL;
}

void start_background_update_check(const shell::AppHandle& app, UpdateRun run) {
  Status started =
      spawn_detached(ThreadOptions{std::string(ROUTINE_THREAD_NAME)}, [app, run = std::move(run)] {
        // This is the one running instance: what earlier runs left goes first.
        sweep_update_leftovers_at_start(running_app_bundle());
        background_update_loop(app, run);
      });
  if (!started) {
    print_stderr("updater: could not start the background check: " + started.error().text());
  }
}

void background_update_loop(shell::AppHandle app, const UpdateRun& run) {
  Duration wait = FIRST_CHECK_DELAY;
  while (true) {
    sleep_for(wait);
    std::optional<UpdateResult> result;
    try {
      result.emplace(run_update_check(app, run, false, true));
    } catch (...) {
      print_stderr("updater: check panicked");
      // An exception skips the result's logging and classification; the next try comes after
      // ROUTINE_INTERVAL.
      wait = ROUTINE_INTERVAL;
      continue;
    }
    if (!result->ok()) {
      const UpdateErrorKind kind = classify_update_error(result->error());
      print_stderr("updater: check failed (" + std::string(update_error_kind_name(kind)) +
                   "): " + result->error().full_text());
    }
    const std::optional<Duration> next = next_routine_wait(*result);
    // None ends the loop, and with it the thread.
    if (!next) return;
    wait = *next;
  }
}

void start_manual_update_check(const shell::AppHandle& app, UpdaterState& state, UpdateRun run) {
  // exchange returns the old value: true means a manual check is already pending or running, so
  // this request is dropped.
  if (state.manual_requested.exchange(true)) return;
  Status started = spawn_detached(ThreadOptions{std::string(MANUAL_THREAD_NAME)},
                                  [app, run = std::move(run)] { manual_update_check(app, run); });
  if (!started) {
    print_stderr("updater: could not start the manual check: " + started.error().text());
    // Reset so a later click can start a thread; otherwise the flag would stay set with no thread
    // left to clear it.
    state.manual_requested.store(false);
  }
}

void manual_update_check(shell::AppHandle app, const UpdateRun& run) {
  // Clears the request however the check ends, so that the menu item keeps working.
  struct ClearRequest {
    const shell::AppHandle& app;
    ~ClearRequest() {
      // Runs on every way out of the function; if the state can no longer be found, the flag is
      // left as it is.
      if (auto state = updater_state(app)) (*state)->manual_requested.exchange(false);
    }
  } clear{app};
  try {
    UpdateResult result = run_update_check(app, run, true, true);
    if (!result.ok()) print_stderr("updater: manual check failed: " + result.error().full_text());
  } catch (...) {
    print_stderr("updater: check panicked");
  }
}

}  // namespace velto::updater
