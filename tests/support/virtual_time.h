// The virtual clock and the captured diagnostic lines that the tests of threads share.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "shell/headless/manual_clock.h"

namespace velto::testing {

// The virtual clock of every test of a test program. It is installed once and never removed,
// because threads of one test may still be between two waits when the next test begins.
inline shell::ManualClock& virtual_clock() {
  static shell::ManualClock* manual = new shell::ManualClock();
  static ScopedClock* installed = new ScopedClock(*manual);
  (void)installed;
  return *manual;
}

// Collects the diagnostic lines written while it lives.
class LogCapture {
 public:
  LogCapture() {
    set_log_sink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { set_log_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace velto::testing
