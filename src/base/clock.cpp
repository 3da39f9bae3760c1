/*
 * Supplies the real steady clock and a process-wide slot through which a ScopedClock installs
 * another one. current_clock reads the slot and falls back to the system clock while it is empty.
 */
#include "base/clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>

namespace velto {
namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }

  void sleep_for(Duration delay) override {
    if (delay <= Duration::zero()) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
    // Splits the delay for nanosleep, e.g. 1.5 s becomes {1, 500000000}.
    timespec req{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    timespec rem{};
    while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
  }
};

std::atomic<Clock*>& installed() {
  static std::atomic<Clock*> clock{nullptr};
  return clock;
}

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

Clock& current_clock() {
  Clock* c = installed().load(std::memory_order_acquire);
  return c ? *c : system_clock();
}

// exchange hands back the clock installed before, which the destructor restores, so nested scopes
// unwind in reverse order.
ScopedClock::ScopedClock(Clock& clock) : previous_(installed().exchange(&clock)) {}

ScopedClock::~ScopedClock() {
  installed().store(previous_);
}

}  // namespace velto
