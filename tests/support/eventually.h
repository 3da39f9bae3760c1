// Waiting in real time, bounded, for what another thread or process does (never the injected
// clock, which a test program may have replaced with a virtual one).
#pragma once

#include <chrono>
#include <thread>

namespace velto::testing {

// Polls `pred` until it holds (true) or 10 s of real time have passed (false).
template <class Pred>
bool eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

}  // namespace velto::testing
