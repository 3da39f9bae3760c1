// The virtual clock that the tests of threads share, beside the captured diagnostic lines.
#pragma once

#include "base/clock.h"
#include "log_capture.h"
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

}  // namespace velto::testing
