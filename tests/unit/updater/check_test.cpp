// When checks run and what one check does with its result: the routine schedule on the injected
// clock, the state, the two menu items, the pages and the user after each outcome.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "shell/components/update.h"
#include "updater/app_bundle.h"
#include "updater/check.h"
#include "updater/messages.h"
#include "updater/schedule.h"
#include "updater_fixture.h"

namespace velto::updater {
namespace {

using namespace std::chrono_literals;
using shell::UpdateError;
using Lines = std::vector<std::string>;

UpdateResult ok(UpdateOutcome outcome) {
  return outcome;
}

TEST(RoutineSchedule, TheNextWaitFollowsTheResult) {
  struct Case {
    const char* name;
    UpdateResult result;
    std::optional<Duration> wait;
  };
  const Case cases[] = {
      {"network", UpdateError::message("Download request failed with status: 503"), 1800s},
      {"feed", UpdateError::message("Download request failed with status: 404"), 21600s},
      {"feed without an answer", UpdateError::release_not_found(), 21600s},
      {"busy", ok(Busy{}), 300s},
      {"installed", ok(Installed{"0.3.0"}), std::nullopt},
      {"already waiting", ok(AlreadyWaiting{}), std::nullopt},
      {"up to date", ok(UpToDate{}), 21600s},
      {"cannot self-update", ok(CannotSelfUpdate{"0.3.0", CannotSelfUpdateReason::CannotReplace}),
       21600s},
      {"needs a newer system", ok(NeedsNewerMacOS{"0.3.0", "15.0", std::nullopt}), 21600s},
      {"not installed", ok(NotInstalled{"0.3.0", NotInstalledReason::FailedCheck, false}), 21600s},
      {"failed earlier", ok(FailedEarlier{"0.3.0"}), 21600s},
      {"kept dropping", ok(DownloadKeptDropping{"0.3.0"}), 21600s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_routine_wait(c.result), c.wait);
  }
}

// The routine thread on the injected clock: 45 s to the first check, then 1800 s after a network
// failure, 21600 s after a feed failure or an escaped failure, 300 s after Busy, and no more
// checks once an update is installed.
TEST(RoutineSchedule, TheRoutineThreadChecksOnItsScheduleUntilAnUpdateIsInstalled) {
  shell::ManualClock& clock = testing::clock();
  testing::LogCapture log;
  testing::UpdaterApp app;
  testing::ScriptedRun script;
  testing::ThreadsOfRun threads(script, app);
  script.answer(UpdateError::message("Download request failed with status: 503"));
  script.answer(UpdateError::message("Download request failed with status: 404"));
  script.fail_unexpectedly();
  script.answer(ok(UpToDate{}));
  script.answer(ok(Installed{"0.3.0"}));

  const TimePoint t0 = clock.now();
  start_background_update_check(app.app(), script.run());
  // Each step: the thread sleeps until exactly `due`; time moves there; the next check runs.
  // Before the fifth check another check holds the run, so the routine one answers Busy.
  const std::vector<Duration> dues = {45s,
                                      45s + 1800s,
                                      45s + 1800s + 21600s,
                                      45s + 1800s + 2 * 21600s,
                                      45s + 1800s + 3 * 21600s,
                                      45s + 1800s + 3 * 21600s + 300s};
  for (size_t step = 0; step < dues.size(); ++step) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(app.harness().pump_until([&] { return clock.next_deadline() == t0 + dues[step]; }));
    if (step == 4) app.state().check_running = true;
    if (step == 5) app.state().check_running = false;
    clock.advance_to(t0 + dues[step]);
  }
  // The last check installs; the thread ends instead of sleeping again.
  ASSERT_TRUE(app.harness().pump_until(
      [&] { return app.state().ready.load() && !app.state().check_running.load(); }));
  app.harness().pump_for(50ms);
  EXPECT_EQ(clock.sleepers(), 0u);

  const std::vector<TimePoint> times = script.times();
  ASSERT_EQ(times.size(), 5u);
  for (size_t i = 0; i < times.size(); ++i) {
    const size_t due = i < 4 ? i : 5;  // the Busy check at dues[4] never reached the run
    EXPECT_EQ(times[i], t0 + dues[due]) << i;
  }
  EXPECT_EQ(script.calls(), (std::vector<bool>{false, false, false, false, false}));
  EXPECT_EQ(script.thread_names(), std::vector<std::string>(5, "velto-updater"));
  EXPECT_EQ(log.lines(),
            (Lines{"updater: check failed (Network): Download request failed with status: 503",
                   "updater: check failed (Feed): Download request failed with status: 404",
                   "updater: check panicked"}));
  // The escaped failure left the single check free and the menu item enabled.
  EXPECT_FALSE(app.state().check_running.load());
  EXPECT_TRUE(*app.state().check_item.is_enabled());
  EXPECT_EQ(app.state().finished_checks.load(), 4u);
}

// "Check for Updates…" starts the manual thread once while a check it asked for is pending; the
// thread clears the request when it ends.
TEST(ManualThread, RunsOnItsNamedThreadOncePerRequest) {
  testing::clock();
  testing::LogCapture log;
  testing::UpdaterApp app;
  testing::ScriptedRun script;
  testing::ThreadsOfRun threads(script, app);
  script.answer_held(UpdateOutcome(UpToDate{}));
  app.backend().script_dialog_answer(true);
  start_manual_update_check(app.app(), app.state(), script.run());
  ASSERT_TRUE(app.harness().pump_until([&] { return script.holding(); }));
  // Chosen again while the first is pending: nothing more.
  start_manual_update_check(app.app(), app.state(), script.run());
  EXPECT_TRUE(app.state().manual_requested.load());
  script.release();
  ASSERT_TRUE(app.harness().pump_until(
      [&] { return script.unused() && !app.state().manual_requested.load(); }));
  EXPECT_EQ(script.thread_names(), std::vector<std::string>{"velto-updater-manual"});
  EXPECT_EQ(script.calls(), std::vector<bool>{true});
}

class OneCheck : public ::testing::Test {
 protected:
  OneCheck() { testing::clock(); }

  UpdateResult check(bool manual) {
    std::optional<UpdateResult> result;
    EXPECT_TRUE(app_.on_thread(
        [&] { result.emplace(run_update_check(app_.app(), script_.run(), manual, true)); }));
    return result ? *result : UpdateResult(UpdateError::io("the check did not end"));
  }
  std::vector<shell::HeadlessDialog> dialogs() { return app_.backend().dialogs(); }
  std::vector<std::pair<std::string, std::string>> notifications() {
    return app_.backend().notifications();
  }

  testing::LogCapture log_;
  testing::UpdaterApp app_;
  testing::ScriptedRun script_;
};

TEST_F(OneCheck, AnInstalledUpdateIsStoredBeforeReadyAndAnnounced) {
  app_.page_listens("update://ready");
  // A native listener sees what a reader that sees `ready` finds.
  auto seen = std::make_shared<std::vector<std::string>>();
  UpdaterState* state = &app_.state();
  app_.app().listen("update://ready", [seen, state](const std::string& payload) {
    seen->push_back(payload + " ready=" + (state->ready ? "1" : "0") +
                    " version=" + state->installed_version.lock()->value_or("none"));
  });
  script_.answer(ok(Installed{"0.3.0"}));
  UpdateResult result = check(false);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(std::holds_alternative<Installed>(*result));

  app_.harness().pump();
  EXPECT_EQ(*seen, std::vector<std::string>{R"({"version":"0.3.0"} ready=1 version=0.3.0)"});
  auto events = app_.harness().page_events("main");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "update://ready");
  EXPECT_EQ(events[0]["payload"], nlohmann::json({{"version", "0.3.0"}}));
  EXPECT_EQ(*app_.state().restart_item.text(), "Restart to Update to Velto 0.3.0");
  EXPECT_TRUE(*app_.state().restart_item.is_enabled());
  EXPECT_TRUE(*app_.state().check_item.is_enabled());
  EXPECT_EQ(app_.recorded("set_menu_item_enabled"),
            (Lines{"check-for-updates false", "restart-to-update true", "check-for-updates true"}));
  EXPECT_EQ(app_.recorded("set_menu_item_text"),
            Lines{"restart-to-update Restart to Update to Velto 0.3.0"});
  // A routine check tells it by a notification.
  EXPECT_TRUE(dialogs().empty());
  EXPECT_EQ(notifications(),
            (std::vector<std::pair<std::string, std::string>>{
                {"Velto 0.3.0 is ready",
                 "It's installed and waiting. Choose Restart to Update from the Velto menu when "
                 "you're ready."}}));
  EXPECT_EQ(app_.state().finished_checks.load(), 1u);
  const std::optional<UpdateReport> report = *app_.state().last_report.lock();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->sequence, 1u);
  EXPECT_FALSE(report->from_manual_check);
  EXPECT_TRUE(report->offers_restart);
  EXPECT_TRUE(log_.lines().empty());

  // From now on every check answers AlreadyWaiting without a run: the routine one silently...
  result = check(false);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(std::holds_alternative<AlreadyWaiting>(*result));
  EXPECT_EQ(script_.calls().size(), 1u);
  EXPECT_TRUE(dialogs().empty());
  // ... the manual one with the restart offer again; nothing is counted, the item stays enabled.
  app_.backend().script_dialog_answer(false);
  result = check(true);
  EXPECT_TRUE(std::holds_alternative<AlreadyWaiting>(*result));
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(dialogs()[0].spec.title, "Velto update ready");
  EXPECT_EQ(dialogs()[0].spec.text, "A new version is installed and waiting.");
  EXPECT_EQ(dialogs()[0].spec.ok_label, "Restart Now");
  EXPECT_EQ(dialogs()[0].spec.cancel_label, "Later");
  EXPECT_EQ(app_.state().finished_checks.load(), 1u);
  EXPECT_EQ(app_.state().last_report.lock()->value().sequence, 1u);
  EXPECT_EQ(app_.recorded("set_menu_item_enabled").size(), 3u);
  EXPECT_FALSE(app_.harness().loop_ended());
}

TEST_F(OneCheck, AManualInstallOffersTheRestartAndRestartNowRestarts) {
  script_.answer(ok(Installed{"0.3.0"}));
  app_.backend().script_dialog_answer(true);
  UpdateResult result = check(true);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(dialogs().size(), 1u);
  const shell::MessageDialogSpec offer = dialogs()[0].spec;
  EXPECT_EQ(offer.title, "Velto 0.3.0 is ready");
  EXPECT_EQ(offer.text, "It's installed. Restart now, or later from the Velto menu.");
  EXPECT_EQ(offer.ok_label, "Restart Now");
  EXPECT_EQ(offer.cancel_label, "Later");
  EXPECT_EQ(dialogs()[0].parent, "main");
  EXPECT_TRUE(notifications().empty());
  // The window was brought to the front before the offer.
  EXPECT_EQ(app_.recorded("set_focus"), Lines{"main "});
  ASSERT_TRUE(app_.harness().pump_until([&] { return app_.harness().loop_ended(); }));
  EXPECT_EQ(app_.backend().relaunches(), 1);
}

TEST_F(OneCheck, LaterKeepsTheApplicationRunning) {
  script_.answer(ok(Installed{"0.3.0"}));
  app_.backend().script_dialog_answer(false);
  ASSERT_TRUE(check(true).ok());
  app_.harness().pump_for(20ms);
  EXPECT_FALSE(app_.harness().loop_ended());
  EXPECT_TRUE(app_.state().ready.load());
}

// A manual check shows every message as a dialog on the window brought to the front; a routine
// one only what is flagged for it, as a notification or, when it needs attention, as a dialog on
// the window shown and restored but not focused.
TEST_F(OneCheck, MessagesGoWhereTheirFlagsSay) {
  script_.answer(ok(UpToDate{}));
  script_.answer(ok(UpToDate{}));
  script_.answer(ok(CannotSelfUpdate{"0.3.0", CannotSelfUpdateReason::AppFileMoved}));
  script_.answer(ok(CannotSelfUpdate{"0.3.0", CannotSelfUpdateReason::AppFileMoved}));
  app_.backend().script_dialog_answer(true);
  app_.backend().script_dialog_answer(true);

  ASSERT_TRUE(check(true).ok());
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(dialogs()[0].spec.title, "Velto is up to date");
  EXPECT_EQ(dialogs()[0].spec.text, "You're on the latest version (" +
                                        app_.app().context().package.version.to_string() + ").");
  EXPECT_EQ(dialogs()[0].spec.ok_label, std::nullopt);
  EXPECT_EQ(dialogs()[0].spec.cancel_label, std::nullopt);
  EXPECT_EQ(app_.recorded("set_focus"), Lines{"main "});

  ASSERT_TRUE(check(false).ok());  // up to date: nothing
  EXPECT_EQ(dialogs().size(), 1u);

  app_.backend().clear_messages();
  ASSERT_TRUE(check(false).ok());  // the first cannot-update of the process needs attention
  ASSERT_EQ(dialogs().size(), 2u);
  EXPECT_EQ(dialogs()[1].spec.title, "Velto 0.3.0 is available");
  EXPECT_EQ(dialogs()[1].parent, "main");
  EXPECT_EQ(app_.recorded("show"), Lines{"main "});
  EXPECT_EQ(app_.recorded("unminimize"), Lines{"main "});
  EXPECT_TRUE(app_.recorded("set_focus").empty());

  ASSERT_TRUE(check(false).ok());  // the second is not shown again
  EXPECT_EQ(dialogs().size(), 2u);
  EXPECT_TRUE(notifications().empty());
  EXPECT_EQ(app_.state().finished_checks.load(), 4u);
}

TEST_F(OneCheck, FailedChecksAreToldOnlyToTheUserWhoAsked) {
  script_.answer(UpdateError::release_not_found());
  script_.answer(UpdateError::http("error decoding response body",
                                   {{shell::HttpCause::Kind::JsonDecode, "expected value"}}));
  app_.backend().script_dialog_answer(true);
  UpdateResult routine = check(false);
  ASSERT_FALSE(routine.ok());
  EXPECT_TRUE(dialogs().empty());
  EXPECT_TRUE(notifications().empty());
  UpdateResult manual = check(true);
  ASSERT_FALSE(manual.ok());
  EXPECT_EQ(manual.error().text(), "error decoding response body");
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(dialogs()[0].spec.title, "Couldn't read the update feed");
  EXPECT_EQ(dialogs()[0].spec.text,
            "That's on our side, not yours. The latest version is always at "
            "example.test/download/mac.");
  // Both are counted and kept as the last report.
  EXPECT_EQ(app_.state().finished_checks.load(), 2u);
  const UpdateReport report = app_.state().last_report.lock()->value();
  EXPECT_EQ(report.title, "Couldn't read the update feed");
  EXPECT_EQ(report.sequence, 2u);
  EXPECT_TRUE(report.from_manual_check);
}

TEST_F(OneCheck, FailedEarlierAndNotAvailableWriteTheirLines) {
  script_.answer(ok(FailedEarlier{"0.3.0"}));
  script_.answer(ok(NotInstalled{"0.4.0", NotInstalledReason::NotAvailable, false}));
  ASSERT_TRUE(check(true).ok());
  // No message for FailedEarlier: counted, nothing kept, nothing shown.
  EXPECT_EQ(app_.state().finished_checks.load(), 1u);
  EXPECT_FALSE(app_.state().last_report.lock()->has_value());
  EXPECT_TRUE(dialogs().empty());
  // Outside an application bundle the app file counts as gone, which asks for attention.
  app_.backend().script_dialog_answer(true);
  ASSERT_TRUE(check(false).ok());
  EXPECT_EQ(log_.lines(),
            (Lines{"updater: 0.3.0 failed to install earlier this session; not fetched again until "
                   "relaunch or a manual check",
                   "updater: 0.4.0 is not available on the store; waiting for the next release"}));
}

// The unit tests do not run inside an application bundle, so after every check here the app
// file counts as gone: a failed installation then asks for attention and uses up the process's
// one cannot-update message.
TEST_F(OneCheck, AnInstallThatDidNotCompleteWithTheAppFileGone) {
  script_.answer(ok(NotInstalled{"0.3.0", NotInstalledReason::DidNotComplete, false}));
  script_.answer(ok(CannotSelfUpdate{"0.3.0", CannotSelfUpdateReason::ReadOnlyVolume}));
  app_.backend().script_dialog_answer(true);
  ASSERT_TRUE(check(false).ok());
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(dialogs()[0].spec.title, "Couldn't install Velto 0.3.0");
  EXPECT_TRUE(app_.state().told_cannot_update.load());
  ASSERT_TRUE(check(false).ok());
  EXPECT_EQ(dialogs().size(), 1u);
  EXPECT_TRUE(notifications().empty());
}

TEST_F(OneCheck, WithoutAMainWindowDialogsBecomeNotificationsAndNothingRestarts) {
  testing::UpdaterApp windowless(false);
  testing::ScriptedRun script;
  script.answer(ok(UpToDate{}));
  script.answer(ok(Installed{"0.3.0"}));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(windowless.on_thread(
        [&] { (void)run_update_check(windowless.app(), script.run(), true, true); }));
  }
  EXPECT_TRUE(windowless.backend().dialogs().empty());
  EXPECT_EQ(
      windowless.backend().notifications(),
      (std::vector<std::pair<std::string, std::string>>{
          {"Velto is up to date", "You're on the latest version (" +
                                      windowless.app().context().package.version.to_string() +
                                      ")."},
          {"Velto 0.3.0 is ready", "It's installed. Restart now, or later from the Velto menu."}}));
  windowless.harness().pump_for(20ms);
  EXPECT_FALSE(windowless.harness().loop_ended());
}

TEST_F(OneCheck, AFailingNotificationIsWrittenDown) {
  script_.answer(ok(Installed{"0.3.0"}));
  app_.backend().fail("show_notification", "the notification service is not running");
  ASSERT_TRUE(check(false).ok());
  EXPECT_EQ(log_.lines(),
            Lines{"updater: notification failed: the notification service is not running"});
  EXPECT_TRUE(app_.state().ready.load());
}

// While the dialog of a finished check is open, the check still holds the single check and
// "Check for Updates…" stays disabled.
TEST_F(OneCheck, TheCheckHoldsTheRunUntilItsDialogIsAnswered) {
  script_.answer(ok(UpToDate{}));
  std::atomic<bool> done{false};
  std::thread manual([&] {
    (void)run_update_check(app_.app(), script_.run(), true, true);
    done = true;
  });
  ASSERT_TRUE(app_.harness().pump_until([&] { return dialogs().size() == 1; }));
  EXPECT_TRUE(app_.state().check_running.load());
  EXPECT_FALSE(*app_.state().check_item.is_enabled());
  app_.backend().answer_dialog(0, true);
  ASSERT_TRUE(app_.harness().pump_until([&] { return done.load(); }));
  manual.join();
  EXPECT_FALSE(app_.state().check_running.load());
  EXPECT_TRUE(*app_.state().check_item.is_enabled());
}

// A failure escaping a manual check leaves the menu item working: the request is cleared and the
// next choice starts a new check.
TEST_F(OneCheck, AnEscapedFailureOfAManualCheckLeavesTheItemWorking) {
  script_.fail_unexpectedly();
  UpdaterState& state = app_.state();
  start_manual_update_check(app_.app(), state, script_.run());
  ASSERT_TRUE(app_.harness().pump_until([&] { return !state.manual_requested.load(); }));
  EXPECT_EQ(log_.lines(), Lines{"updater: check panicked"});
  EXPECT_FALSE(state.check_running.load());
  EXPECT_TRUE(*state.check_item.is_enabled());

  script_.answer(UpdateError::message("Download request failed"));
  app_.backend().script_dialog_answer(true);
  start_manual_update_check(app_.app(), state, script_.run());
  ASSERT_TRUE(app_.harness().pump_until([&] { return script_.calls().size() == 2; }));
  ASSERT_TRUE(app_.harness().pump_until([&] { return !state.manual_requested.load(); }));
  EXPECT_EQ(log_.lines(), (Lines{"updater: check panicked",
                                 "updater: manual check failed: Download request failed"}));
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(dialogs()[0].spec.title, "Couldn't check for updates");
}

TEST(AppBundle, TheBundleIsThreeLevelsUpAndNamedLikeAnApp) {
  struct Case {
    const char* executable;
    const char* bundle;  // null: none
  };
  for (const Case& c :
       {Case{"/Applications/Velto.app/Contents/MacOS/velto", "/Applications/Velto.app"},
        Case{"/x/Other.tar.app/Contents/MacOS/velto", "/x/Other.tar.app"},
        Case{"/x/Velto.APP/Contents/MacOS/velto", nullptr},
        Case{"/x/.app/Contents/MacOS/velto", nullptr},
        Case{"/x/Velto.app.old/Contents/MacOS/velto", nullptr},
        Case{"/x/Velto/Contents/MacOS/velto", nullptr}, Case{"/Contents/MacOS/velto", nullptr},
        Case{"MacOS/velto", nullptr}, Case{"Velto.app/Contents/MacOS/velto", "Velto.app"},
        Case{"/x/Velto.app/MacOS/velto", nullptr}}) {
    SCOPED_TRACE(c.executable);
    const auto bundle = app_bundle_of(c.executable);
    if (c.bundle) {
      EXPECT_EQ(bundle, std::filesystem::path(c.bundle));
    } else {
      EXPECT_EQ(bundle, std::nullopt);
    }
  }
}

// A disk that could not take the update is told as a check to try again, never as a security
// verdict; the routine tries again after its network delay.
TEST_F(OneCheck, AFullDiskIsACheckThatTriesAgain) {
  const UpdateError full =
      UpdateError::storage("could not unpack the update: No space left on device");
  script_.answer(full);
  script_.answer(full);
  app_.backend().script_dialog_answer(true);
  UpdateResult routine = check(false);
  EXPECT_TRUE(dialogs().empty());
  EXPECT_TRUE(notifications().empty());
  EXPECT_EQ(next_routine_wait(routine), std::optional<Duration>(1800s));
  UpdateResult manual = check(true);
  ASSERT_FALSE(manual.ok());
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_EQ(dialogs()[0].spec.title, "Couldn't check for updates");
  EXPECT_EQ(dialogs()[0].spec.text,
            "Velto will try again later. Check your connection if this keeps happening.");
  EXPECT_FALSE(app_.state().failed_version.lock()->has_value());
}

// A feed whose release names a 1 MB version, or a 600 KB system requirement, is one feed error:
// one message of the feed-error row, and no dialog, notification or menu item carries a text of
// more than 256 bytes.
TEST_F(OneCheck, HugeVersionTextsInTheFeedAreOneFeedErrorMessage) {
  auto document = [](const std::string& version, const std::string& minimum) {
    return nlohmann::json{{"version", version},
                          {"url", "https://localhost/Velto.app.tar.gz"},
                          {"signature", "c2lnbmF0dXJl"},
                          {"minimum_system_version", minimum}}
        .dump();
  };
  for (const std::string& doc : {document("0.3.0-" + std::string(1 << 20, 'a'), "12"),
                                 document("0.3.0", "15." + std::string(600 << 10, '1'))}) {
    auto parsed = shell::parse_release_document(doc);
    ASSERT_FALSE(parsed.ok());
    script_.answer(parsed.error());
  }
  for (int i = 0; i < 2; ++i) {
    app_.backend().script_dialog_answer(true);
    const size_t before = dialogs().size();
    UpdateResult manual = check(true);
    ASSERT_FALSE(manual.ok());
    ASSERT_EQ(dialogs().size(), before + 1);
    EXPECT_EQ(dialogs().back().spec.title, "Couldn't get an answer from the update feed");
  }
  for (const auto& d : dialogs()) {
    EXPECT_LE(d.spec.title.size(), 256u);
    EXPECT_LE(d.spec.text.size(), 256u);
  }
  EXPECT_TRUE(notifications().empty());
  EXPECT_LE(app_.state().restart_item.text()->size(), 256u);
}

}  // namespace
}  // namespace velto::updater
