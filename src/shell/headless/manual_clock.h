// A clock for tests whose time moves only when the test moves it. Threads that sleep or wait
// with a deadline on it block until the test advances virtual time past their deadline, so
// timelines of seconds or hours run in microseconds and in a fixed order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.h"

namespace velto::shell {

class ManualClock final : public Clock {
 public:
  // Virtual time starts at `start` (an arbitrary point well after the clock's epoch).
  explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(24));

  TimePoint now() override;
  // Blocks the calling thread until virtual time reaches now() + delay.
  void sleep_for(Duration delay) override;
  // Blocks until `cv` is notified or virtual time reaches `deadline`.
  std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            TimePoint deadline) override;

  // Test controls (any thread).
  // Moves virtual time forward and wakes every sleeper whose deadline is reached.
  void advance(Duration delta);
  void advance_to(TimePoint when);
  // Moves virtual time to the earliest deadline of the threads sleeping now and wakes them;
  // none when no thread sleeps with a deadline.
  std::optional<TimePoint> advance_to_next_sleeper();
  // Waits (in real time, at most `real_timeout`) until at least `count` threads sleep or wait on
  // this clock; false on time-out.
  bool wait_for_sleepers(size_t count,
                         std::chrono::milliseconds real_timeout = std::chrono::seconds(10));
  size_t sleepers() const;
  // The earliest deadline of the sleeping threads.
  std::optional<TimePoint> next_deadline() const;
  // Virtual time passed since the clock was made.
  Duration elapsed() const;

 private:
  struct Sleeper {
    TimePoint deadline;
    bool woken = false;
    std::condition_variable* user_cv = nullptr;  // wait_until only
    std::mutex* user_mutex = nullptr;
    int busy = 0;  // notifications of user_cv in flight
  };
  void wake_due(std::unique_lock<std::mutex>& lock);
  void remove(const std::shared_ptr<Sleeper>& sleeper);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  TimePoint start_;
  TimePoint now_;
  std::vector<std::shared_ptr<Sleeper>> sleepers_;
};

}  // namespace velto::shell
