// The monotonic clock and the sleeper the program waits with. Tests replace both with a
// ScopedClock so that waits of seconds or hours take no real time.
#pragma once

#include <chrono>

namespace velto {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Sleeps for the whole delay; an interrupted sleep resumes for the rest of the time.
  virtual void sleep_for(Duration delay) = 0;
};

// The real monotonic clock.
Clock& system_clock();

// The clock in force: the system clock unless a test installed another.
Clock& current_clock();

inline TimePoint now() { return current_clock().now(); }
inline void sleep_for(Duration delay) { current_clock().sleep_for(delay); }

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
