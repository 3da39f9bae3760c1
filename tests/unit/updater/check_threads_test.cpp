// The single-check rule under real threads: a manual check that finds a routine check running
// waits for it (on the injected clock) and answers with its report, or says why it cannot. These
// tests also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "updater/check.h"
#include "updater/schedule.h"
#include "updater_fixture.h"

namespace velto::updater {
namespace {

using namespace std::chrono_literals;

class UpdateCheckThreads : public ::testing::Test {
 protected:
  UpdateCheckThreads() { testing::clock(); }
  // A failed test may leave checks waiting: release the run, answer every dialog, then join.
  ~UpdateCheckThreads() override {
    script_.release();
    app_.harness().pump_until([&] {
      const size_t count = dialog_count();
      for (size_t i = 0; i < count; ++i) app_.backend().answer_dialog(i, false);
      return finished_ == started_;
    });
    for (std::thread* t : {&routine_, &manual_}) {
      if (t->joinable()) t->join();
    }
  }

  // Starts a check on a thread of its own. Its result may be read once `done` is set.
  void start(std::thread& thread, std::optional<UpdateResult>& result, std::atomic<bool>& done,
             bool manual) {
    ++started_;
    thread = std::thread([this, &result, &done, manual] {
      result.emplace(run_update_check(app_.app(), script_.run(), manual, true));
      done = true;
      ++finished_;
    });
  }
  void start_routine() { start(routine_, routine_result_, routine_done_, false); }
  void start_manual() { start(manual_, manual_result_, manual_done_, true); }
  bool pump_until(const std::function<bool()>& done) { return app_.harness().pump_until(done); }
  bool until_held() {
    return pump_until([&] { return script_.holding(); });
  }
  std::vector<shell::HeadlessDialog> dialogs() { return app_.backend().dialogs(); }
  size_t dialog_count() { return dialogs().size(); }
  static bool is_busy(const std::optional<UpdateResult>& r) {
    return r && r->ok() && std::holds_alternative<Busy>(**r);
  }

  // A routine check holds in its run (to end with `routine` when released); a manual check then
  // finds it running and shows its first dialog.
  void start_both(UpdateOutcome routine) {
    script_.answer_held(std::move(routine));
    start_routine();
    ASSERT_TRUE(until_held());
    start_manual();
    ASSERT_TRUE(pump_until([&] { return dialog_count() == 1; }));
  }

  // A manual check waits for a routine one that leaves no newer report (it finds an update that
  // failed earlier), then runs itself and finds Velto up to date.
  void wait_then_run_the_manual_check() {
    ASSERT_NO_FATAL_FAILURE(start_both(UpdateOutcome(FailedEarlier{"0.3.0"})));
    // The manual check's own run, once it stops waiting.
    script_.answer(UpdateOutcome(UpToDate{}));
    app_.backend().answer_dialog(0, true);
    script_.release();
    ASSERT_TRUE(pump_until([&] { return dialog_count() == 2; }));
    EXPECT_EQ(dialogs()[1].spec.title, "Velto is up to date");
    app_.backend().answer_dialog(1, true);
    ASSERT_TRUE(pump_until([&] { return finished_ == 2; }));
    EXPECT_EQ(script_.calls(), (std::vector<bool>{false, true}));
    ASSERT_TRUE(manual_result_);
    EXPECT_TRUE(std::holds_alternative<UpToDate>(**manual_result_));
  }

  shell::ManualClock& clock_ = testing::clock();
  testing::LogCapture log_;
  testing::UpdaterApp app_;
  testing::ScriptedRun script_;
  std::thread routine_, manual_;
  std::optional<UpdateResult> routine_result_, manual_result_;
  std::atomic<bool> routine_done_{false}, manual_done_{false};
  std::atomic<int> started_{0}, finished_{0};
};

// The routine check installs while a manual check waits: the manual check answers with the
// routine check's report as a restart offer, and is not counted itself.
TEST_F(UpdateCheckThreads, AManualCheckAnswersWithTheRunningChecksNewerReport) {
  ASSERT_NO_FATAL_FAILURE(start_both(UpdateOutcome(Installed{"0.3.0"})));
  EXPECT_EQ(dialogs()[0].spec.title, "Checking for updates");
  EXPECT_EQ(dialogs()[0].spec.text,
            "A check is already running. You'll get its result as soon as it finishes.");
  EXPECT_EQ(dialogs()[0].parent, "main");
  const size_t waiting = clock_.sleepers();
  app_.backend().answer_dialog(0, true);
  // The manual check now waits on the clock for the running one.
  ASSERT_TRUE(pump_until([&] { return clock_.sleepers() == waiting + 1; }));

  script_.release();
  // The routine check told its result by a notification; the manual check offers the restart.
  ASSERT_TRUE(pump_until([&] { return dialog_count() == 2; }));
  const shell::MessageDialogSpec offer = dialogs()[1].spec;
  EXPECT_EQ(offer.title, "Velto 0.3.0 is ready");
  EXPECT_EQ(offer.ok_label, "Restart Now");
  EXPECT_EQ(offer.cancel_label, "Later");
  app_.backend().answer_dialog(1, false);
  ASSERT_TRUE(pump_until([&] { return finished_ == 2; }));
  routine_.join();
  manual_.join();

  EXPECT_TRUE(std::holds_alternative<Installed>(**routine_result_));
  EXPECT_TRUE(is_busy(manual_result_));
  EXPECT_EQ(script_.calls(), std::vector<bool>{false});
  EXPECT_EQ(app_.backend().notifications().size(), 1u);
  EXPECT_EQ(app_.state().finished_checks.load(), 1u);
  EXPECT_EQ(app_.state().last_report.lock()->value().sequence, 1u);
  EXPECT_FALSE(app_.state().check_running.load());
}

// The manual check waits at most 1830 s, counted from the dismissal of its first dialog.
TEST_F(UpdateCheckThreads, AManualCheckGivesUpAfterItsWaitFromTheDialogsDismissal) {
  ASSERT_NO_FATAL_FAILURE(start_both(UpdateOutcome(UpToDate{})));
  // The user takes 100 s to dismiss the dialog.
  clock_.advance(100s);
  const TimePoint dismissed = clock_.now();
  app_.backend().answer_dialog(0, true);
  ASSERT_TRUE(pump_until([&] { return clock_.next_deadline() == dismissed + 1830s; }));
  clock_.advance_to(dismissed + 1829s);
  app_.harness().pump_for(20ms);
  EXPECT_EQ(dialog_count(), 1u);
  clock_.advance_to(dismissed + 1830s);
  ASSERT_TRUE(pump_until([&] { return dialog_count() == 2; }));
  EXPECT_EQ(dialogs()[1].spec.title, "Still checking for updates");
  EXPECT_EQ(dialogs()[1].spec.text,
            "The running check hasn't finished yet. Choose Check for Updates… again in a little "
            "while.");
  app_.backend().answer_dialog(1, true);
  ASSERT_TRUE(pump_until([&] { return manual_done_.load(); }));
  EXPECT_TRUE(is_busy(manual_result_));
  // The routine check is still running and ends normally.
  EXPECT_TRUE(app_.state().check_running.load());
  script_.release();
  ASSERT_TRUE(pump_until([&] { return finished_ == 2; }));
  EXPECT_EQ(script_.calls(), std::vector<bool>{false});
}

// The running check leaves no newer report and installs nothing: the manual check then runs
// itself.
TEST_F(UpdateCheckThreads, WithoutANewerReportTheManualCheckRunsItself) {
  ASSERT_NO_FATAL_FAILURE(wait_then_run_the_manual_check());
  EXPECT_EQ(app_.state().finished_checks.load(), 2u);
  EXPECT_TRUE(app_.state().last_report.lock()->value().from_manual_check);
}

// The running check leaves no report of its own, and the last report is one the manual check had
// already seen when it began to wait (its number equals the count it read): it is not shown
// again, and the manual check runs itself.
TEST_F(UpdateCheckThreads, AReportAlreadySeenIsNotShownAgain) {
  *app_.state().last_report.lock() = UpdateReport{
      "Velto 0.3.0 is ready", "It's installed and waiting.", true, false, true, 1, false};
  app_.state().finished_checks = 1;
  ASSERT_NO_FATAL_FAILURE(wait_then_run_the_manual_check());
  EXPECT_EQ(app_.state().last_report.lock()->value().sequence, 3u);
}

// The running check leaves no newer report, and another check claims the run before the waiting
// manual check can: the manual check says so and does not wait again.
TEST_F(UpdateCheckThreads, AnotherCheckThatStartedMeanwhileIsNotWaitedFor) {
  ASSERT_NO_FATAL_FAILURE(start_both(UpdateOutcome(FailedEarlier{"0.3.0"})));
  const size_t before = clock_.sleepers();
  app_.backend().answer_dialog(0, true);
  ASSERT_TRUE(pump_until([&] { return clock_.sleepers() == before + 1; }));
  {
    // Holding the last report keeps the woken manual check just after its wait.
    auto hold = app_.state().last_report.lock();
    script_.release();
    ASSERT_TRUE(pump_until([&] { return routine_done_.load(); }));
    ASSERT_TRUE(pump_until([&] { return clock_.sleepers() == before; }));
    // Another check claims the run.
    ASSERT_FALSE(app_.state().check_running.exchange(true));
  }
  ASSERT_TRUE(pump_until([&] { return dialog_count() == 2; }));
  EXPECT_EQ(dialogs()[1].spec.title, "Still checking for updates");
  EXPECT_EQ(dialogs()[1].spec.text,
            "Another check started just now. Choose Check for Updates… again in a little while.");
  app_.backend().answer_dialog(1, true);
  ASSERT_TRUE(pump_until([&] { return finished_ == 2; }));
  EXPECT_TRUE(is_busy(manual_result_));
  EXPECT_EQ(script_.calls(), std::vector<bool>{false});
  finish_check(app_.state());
}

// A routine check that finds a check running answers Busy at once: nothing shown or counted.
TEST_F(UpdateCheckThreads, ARoutineCheckFindingACheckRunningIsBusy) {
  script_.answer_held(UpdateOutcome(UpToDate{}));
  start_manual();
  ASSERT_TRUE(until_held());
  start_routine();
  ASSERT_TRUE(pump_until([&] { return routine_done_.load(); }));
  EXPECT_TRUE(is_busy(routine_result_));
  EXPECT_EQ(dialog_count(), 0u);
  script_.release();
  ASSERT_TRUE(pump_until([&] { return dialog_count() == 1; }));
  app_.backend().answer_dialog(0, true);
  ASSERT_TRUE(pump_until([&] { return finished_ == 2; }));
  EXPECT_EQ(app_.state().finished_checks.load(), 1u);
}

}  // namespace
}  // namespace velto::updater
