// The updater's state as setup registers it, and the hand-over between a finishing check and a
// manual check waiting for it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "updater_fixture.h"

namespace velto::updater {
namespace {

// Builds the fixture app, whose setup registers the state with both menu items, then checks that
// each optional value, the check counter and all five flags start empty, zero or false.
TEST(UpdaterState, FoundByTypeWithItsInitialValues) {
  testing::UpdaterApp app;
  Result<UpdaterState*> state = updater_state(app.app());
  ASSERT_TRUE(state.ok());
  UpdaterState& s = **state;
  EXPECT_EQ(s.check_item.id(), "check-for-updates");
  EXPECT_EQ(s.restart_item.id(), "restart-to-update");
  EXPECT_FALSE(s.installed_version.lock()->has_value());
  EXPECT_FALSE(s.failed_version.lock()->has_value());
  EXPECT_FALSE(s.download_drops.lock()->has_value());
  EXPECT_FALSE(s.last_report.lock()->has_value());
  EXPECT_EQ(s.finished_checks.load(), 0u);
  for (const std::atomic<bool>* flag : {&s.ready, &s.check_running, &s.manual_requested,
                                        &s.told_cannot_update, &s.told_needs_newer_macos}) {
    EXPECT_FALSE(flag->load());
  }
}

// A harness built from an empty Builder registers no UpdaterState, so the lookup must fail, and
// its error text must name the fully qualified type.
TEST(UpdaterState, MissingStateNamesTheType) {
  shell::HeadlessHarness harness(testing::updater_context());
  ASSERT_TRUE(harness.build(shell::Builder()).ok());
  harness.start();
  Result<UpdaterState*> state = updater_state(harness.app());
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error().text(),
            "state() called before manage() for velto_desktop_lib::updater::UpdaterState");
}

TEST(UpdaterState, FinishCheckClearsTheFlagAndWakesAWaiter) {
  testing::UpdaterApp app;
  UpdaterState& s = app.state();
  // Set by hand so that the waiter's predicate starts false and the waiter really blocks on the
  // condition variable.
  s.check_running = true;
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    std::unique_lock lock(s.check_done.mutex);
    // If finish_check has already run before the waiter takes the lock, the predicate is true at
    // once and wait returns without blocking, so the test passes whichever thread runs first.
    s.check_done.cv.wait(lock, [&] { return !s.check_running.load(); });
    woke = true;
  });
  finish_check(s);
  waiter.join();
  EXPECT_TRUE(woke.load());
  EXPECT_FALSE(s.check_running.load());
}

}  // namespace
}  // namespace velto::updater
