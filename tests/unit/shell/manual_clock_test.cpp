#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "eventually.h"
#include "shell/headless/manual_clock.h"
#include "shell_fixture.h"

namespace velto::shell {
namespace {

using namespace std::chrono_literals;
using testing::Recorder;
using velto::testing::eventually;

std::string at(ManualClock& clock) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.elapsed()).count();
  return std::to_string(ms) + "ms";
}

TEST(ManualClock, SleepEndsOnlyWhenVirtualTimeReachesTheDeadline) {
  ManualClock clock;
  ScopedClock installed(clock);
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    velto::sleep_for(1500ms);
    woke = true;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(clock.next_deadline(), clock.now() + 1500ms);
  clock.advance(1499ms);
  EXPECT_EQ(clock.sleepers(), 1u);
  EXPECT_FALSE(woke);
  clock.advance(1ms);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.elapsed(), 1500ms);
  EXPECT_EQ(clock.sleepers(), 0u);
}

// Four threads on the schedules of the launch: a 1.5 s fallback, a 20 s step taken twice, a
// 5 s recheck and a 3 s interval loop. Stepping from deadline to deadline gives one fixed order.
TEST(ManualClock, ConcurrentTimelinesRunInDeadlineOrder) {
  ManualClock clock;
  ScopedClock installed(clock);
  Recorder log;
  struct Timeline {
    const char* name;
    Duration step;
    int steps;
  };
  const Timeline timelines[] = {
      {"show", 1500ms, 1}, {"watchdog", 20s, 2}, {"recheck", 5s, 1}, {"probe", 3s, 3}};
  std::vector<std::thread> threads;
  for (const Timeline& t : timelines) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < t.steps; ++i) {
        velto::sleep_for(t.step);
        log.add(std::string(t.name) + "@" + at(clock));
      }
    });
  }
  ASSERT_TRUE(clock.wait_for_sleepers(4));
  // Each step wakes the threads due, then waits until the woken thread has written its line and
  // either sleeps again or has ended.
  const size_t still_sleeping[] = {3, 3, 2, 2, 1, 1, 0};
  size_t lines = 0;
  for (size_t expected : still_sleeping) {
    ASSERT_TRUE(clock.advance_to_next_sleeper().has_value());
    ++lines;
    ASSERT_TRUE(
        eventually([&] { return log.entries().size() == lines && clock.sleepers() == expected; }));
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(log.entries(), (std::vector<std::string>{
                               "show@1500ms", "probe@3000ms", "recheck@5000ms", "probe@6000ms",
                               "probe@9000ms", "watchdog@20000ms", "watchdog@40000ms"}));
  EXPECT_FALSE(clock.advance_to_next_sleeper().has_value());
}

// A channel with a deadline on the injected clock: a 3 s wait for an answer that never comes
// ends exactly when virtual time passes 3 s; an answer before the deadline ends it at once.
TEST(ManualClock, WaitWithDeadlineTimesOutInVirtualTime) {
  ManualClock clock;
  ScopedClock installed(clock);
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<bool> answer;

  std::atomic<int> result{-1};
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    bool got = velto::wait_until(cv, lock, velto::now() + 3s, [&] { return answer.has_value(); });
    result = got ? 1 : 0;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(2999ms);
  ASSERT_TRUE(clock.wait_for_sleepers(1));  // woken by nothing, still waiting
  EXPECT_EQ(result, -1);
  clock.advance(1ms);
  waiter.join();
  EXPECT_EQ(result, 0);

  result = -1;
  std::thread answered([&] {
    std::unique_lock lock(mutex);
    bool got = velto::wait_until(cv, lock, velto::now() + 3s, [&] { return answer.has_value(); });
    result = got ? 1 : 0;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  {
    std::lock_guard lock(mutex);
    answer = true;
  }
  cv.notify_all();
  answered.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(clock.elapsed(), 3s);  // the answer took no virtual time
  EXPECT_EQ(clock.sleepers(), 0u);
}

// Notifications and deadlines racing each other: every waiter ends, none is lost.
TEST(ManualClock, ManyWaitersWithNotifyAndAdvanceRacing) {
  ManualClock clock;
  ScopedClock installed(clock);
  std::mutex mutex;
  std::condition_variable cv;
  int tokens = 0;
  constexpr int WAITERS = 8;
  std::atomic<int> served{0}, timed_out{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < WAITERS; ++i) {
    threads.emplace_back([&] {
      std::unique_lock lock(mutex);
      if (velto::wait_until(cv, lock, velto::now() + 1s, [&] { return tokens > 0; })) {
        --tokens;
        ++served;
      } else {
        ++timed_out;
      }
    });
  }
  ASSERT_TRUE(clock.wait_for_sleepers(WAITERS));
  std::thread giver([&] {
    for (int i = 0; i < WAITERS / 2; ++i) {
      {
        std::lock_guard lock(mutex);
        ++tokens;
      }
      cv.notify_one();
    }
  });
  clock.advance(1s);
  giver.join();
  for (auto& t : threads) t.join();
  EXPECT_EQ(served + timed_out, WAITERS);
  EXPECT_LE(served, WAITERS / 2);
}

}  // namespace
}  // namespace velto::shell
