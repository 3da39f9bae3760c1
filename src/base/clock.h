// The monotonic clock and the sleeper the program waits with. Tests replace both with a
// ScopedClock so that waits of seconds or hours take no real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velto {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Sleeps for the whole delay; an interrupted sleep resumes for the rest of the time.
  virtual void sleep_for(Duration delay) = 0;
  // Waits on `cv` with `lock` held until it is notified or this clock reaches `deadline`
  // (spurious wake-ups are possible, as with the standard wait: callers re-check their
  // condition). Returns std::cv_status::timeout once the deadline has passed. The default waits
  // in real time; a clock with a time of its own overrides it.
  virtual std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                    TimePoint deadline) {
    return cv.wait_until(lock, deadline);
  }
};

// The real monotonic clock.
Clock& system_clock();

// The clock in force: the system clock unless a test installed another.
Clock& current_clock();

inline TimePoint now() {
  return current_clock().now();
}
inline void sleep_for(Duration delay) {
  current_clock().sleep_for(delay);
}

// Waits on `cv` until `pred` holds or the clock in force reaches `deadline`; returns the last
// value of `pred` (a channel with a deadline, a condition variable with a time-out).
template <class Pred>
bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline,
                Pred pred) {
  Clock& clock = current_clock();
  while (!pred()) {
    if (clock.wait_until(cv, lock, deadline) == std::cv_status::timeout) return pred();
  }
  return true;
}

// Installs a clock for the lifetime of the object (tests only; not nested across threads).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace velto
