/*
 * Runs one update check at a time against the shared UpdaterState. run_update_check claims the run
 * by flipping check_running; an automatic check that finds it taken returns Busy, and a
 * first-attempt manual check waits on check_done until the running check ends. The claimant goes
 * on to owned_check, which drives `run` and turns its outcome into state changes, menu changes and
 * a message. It stamps the report with the finished_checks count, which a waiting manual check
 * uses to tell whether that report came from the check it waited for.
 */
#include "updater/check.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "base/log.h"
#include "base/thread.h"
#include "context/app_context.h"
#include "updater/app_bundle.h"
#include "updater/messages.h"
#include "updater/verify.h"

namespace velto::updater {

namespace {

// Re-enables "Check for Updates…" and ends the check's ownership of the run however the check
// ends, a failure escaping it included.
class OwnedCheck {
 public:
  OwnedCheck(const shell::AppHandle& app, UpdaterState& state) : app_(app), state_(state) {}
  OwnedCheck(const OwnedCheck&) = delete;
  OwnedCheck& operator=(const OwnedCheck&) = delete;
  // Runs on every exit from owned_check, a thrown exception included, because `owned` is built
  // right after the menu item is disabled.
  ~OwnedCheck() {
    (void)set_menu_item_enabled(app_, state_.check_item, true);
    finish_check(state_);
  }

 private:
  const shell::AppHandle& app_;
  UpdaterState& state_;
};

// True when the running bundle's path is unknown or nothing is present there any more; owned_check
// reads it once, after the run.
bool file_gone_after_check() {
  const std::optional<std::filesystem::path> bundle = running_app_bundle();
  return !bundle || !path_present(*bundle);
}

// The check owns the run: drive it, then apply, count, record and report its result.
UpdateResult owned_check(const shell::AppHandle& app, UpdaterState& state, const UpdateRun& run,
                         bool manual) {
  // An earlier check may have installed an update after this one claimed the run; finish_check
  // alone releases the claim, since the menu item was never disabled.
  if (state.ready.load()) {
    finish_check(state);
    return UpdateOutcome(reply_update_waiting(app, manual));
  }
  (void)set_menu_item_enabled(app, state.check_item, false);
  OwnedCheck owned(app, state);

  UpdateResult result = run(app, state, manual);
  const bool app_file_gone = file_gone_after_check();
  const MessageSettings settings = message_settings(app);

  std::optional<UpdateMessage> message;
  if (!result.ok()) {
    message = feed_error_message(classify_update_error(result.error()), settings);
  } else {
    const UpdateOutcome& outcome = *result;
    if (const auto* installed = std::get_if<Installed>(&outcome)) {
      *state.installed_version.lock() = installed->version;
      state.ready.store(true);
      (void)set_menu_item_text(app, state.restart_item, restart_item_text(installed->version));
      (void)set_menu_item_enabled(app, state.restart_item, true);
      // A failed announcement is only logged; the result and the menu changes stand.
      if (Status announced = announce_update_ready(app, version_payload(installed->version));
          !announced) {
        print_stderr("updater: could not announce the installed update to the page: " +
                     announced.error().text());
      }
    }
    MessageContext context;
    context.running_version = app.context().package.version.to_string();
    context.manual = manual;
    context.app_file_gone = app_file_gone;
    if (std::holds_alternative<CannotSelfUpdate>(outcome)) {
      // exchange returns the previous flag, so only the first CannotSelfUpdate outcome while this
      // state lives gets true: false then true gives first, true then true does not.
      context.first_cannot_update = !state.told_cannot_update.exchange(true);
    } else if (const auto* n = std::get_if<NotInstalled>(&outcome)) {
      if (app_file_gone) {
        // A vanished app file marks the notice as given and always counts as the first.
        state.told_cannot_update.exchange(true);
        context.first_cannot_update = true;
      }
      if (n->reason == NotInstalledReason::NotAvailable) {
        print_stderr("updater: " + n->version +
                     " is not available on the store; waiting for the next release");
      }
    } else if (std::holds_alternative<NeedsNewerMacOS>(outcome)) {
      context.first_needs_newer_macos = !state.told_needs_newer_macos.exchange(true);
    } else if (const auto* earlier = std::get_if<FailedEarlier>(&outcome)) {
      print_stderr("updater: " + earlier->version +
                   " failed to install earlier this session; not fetched again until relaunch "
                   "or a manual check");
    }
    message = compose_update_message(outcome, context, settings);
  }

  // fetch_add returns the count before this check, so the report's sequence equals the new count:
  // with 4 checks finished, this one stores 5.
  const uint64_t n = state.finished_checks.fetch_add(1);
  if (message) {
    const UpdateMessage& m = *message;
    *state.last_report.lock() =
        UpdateReport{m.title, m.text, m.notify_in_background, m.needs_attention, m.offers_restart,
                     n + 1,   manual};
    report_update_result(app, manual, m);
  }
  return result;
}

}  // namespace

// Throws when the app has no updater state; every other refusal is returned as an outcome.
UpdateResult run_update_check(const shell::AppHandle& app, const UpdateRun& run, bool manual,
                              bool first_attempt) {
  Result<UpdaterState*> found = updater_state(app);
  if (!found) throw std::runtime_error(found.error().text());
  UpdaterState& state = **found;

  // Claim the run; a first-attempt manual check that finds one running waits for it, and then
  // tries once more.
  while (true) {
    if (state.ready.load()) return UpdateOutcome(reply_update_waiting(app, manual));
    // exchange returns false only when no check held the run, so this call now owns it.
    if (!state.check_running.exchange(true)) break;
    if (!manual) return UpdateOutcome(Busy{});
    if (!first_attempt) {
      show_message_dialog(app, true, std::string(STILL_CHECKING_TITLE),
                          std::string(ANOTHER_CHECK_TEXT));
      return UpdateOutcome(Busy{});
    }
    // Counted before the dialog, so a check that ends while the dialog is up still counts as
    // newer.
    const uint64_t seen = state.finished_checks.load();
    show_message_dialog(app, true, std::string(CHECKING_TITLE), std::string(CHECKING_TEXT));
    // The deadline is taken once show_message_dialog returns.
    const TimePoint deadline = now() + RUNNING_CHECK_WAIT;
    bool finished = false;
    {
      std::unique_lock lock(state.check_done.mutex);
      finished = wait_until(state.check_done.cv, lock, deadline,
                            [&] { return !state.check_running.load(); });
    }
    if (!finished) {
      show_message_dialog(app, true, std::string(STILL_CHECKING_TITLE),
                          std::string(STILL_RUNNING_TEXT));
      return UpdateOutcome(Busy{});
    }
    std::optional<UpdateReport> report;
    {
      auto last = state.last_report.lock();
      // A sequence above `seen` belongs to a check that finished after the wait began: with `seen`
      // 4, a report numbered 5 is taken.
      if (*last && (*last)->sequence > seen) report = **last;
    }
    if (report) {
      // A report from an automatic check is shown now as a manual one; a manual check's report was
      // already shown as manual. Either way, no second check runs.
      if (!report->from_manual_check) report_update_result(app, true, report->message());
      return UpdateOutcome(Busy{});
    }
    if (state.ready.load()) return UpdateOutcome(reply_update_waiting(app, true));
    // The running check ended without a message; the loop retries once, and a second clash shows
    // ANOTHER_CHECK_TEXT.
    first_attempt = false;
  }
  return owned_check(app, state, run, manual);
}

AlreadyWaiting reply_update_waiting(const shell::AppHandle& app, bool manual) {
  // An automatic check gets the AlreadyWaiting outcome with no message; compose_update_message may
  // also give none for a manual one.
  if (manual) {
    MessageContext context;
    context.manual = true;
    if (std::optional<UpdateMessage> message =
            compose_update_message(AlreadyWaiting{}, context, message_settings(app))) {
      report_update_result(app, true, *message);
    }
  }
  return AlreadyWaiting{};
}

}  // namespace velto::updater
