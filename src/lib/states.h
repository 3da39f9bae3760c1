// The application's shared states: the managed states kept in the shell's state registry (one
// value per type, looked up by type, alive until the process ends) and the two values shared
// directly by the closures that hold them.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/poisonable_mutex.h"
#include "base/url.h"

namespace velto::lib {

// Host names whose https pages are the application's own pages. Never changed after setup.
struct AllowedHosts {
  std::vector<std::string> hosts;
};

// The web view's zoom factor, 1.0 at every start; never saved.
struct ZoomState {
  PoisonableMutex<double> zoom{1.0};
};

// Deep links waiting for the page to take them; absent until the first accepted link.
struct DeepLinkStash {
  PoisonableMutex<std::optional<std::vector<std::string>>> links;
};

// Destinations of accepted downloads that have not finished yet.
struct DownloadClaims {
  PoisonableMutex<std::set<std::filesystem::path>> paths;
};

// Set when any page has finished loading in the main web view; never cleared.
struct PageLoadedFlag {
  std::atomic<bool> loaded{false};

  bool is_set() const { return loaded.load(std::memory_order_relaxed); }
  void set() { loaded.store(true, std::memory_order_relaxed); }
};

// Monotonic time stamps of the hand-offs to the default application within the last window.
struct BrowserHandoffGate {
  PoisonableMutex<std::deque<TimePoint>> stamps;
};

}  // namespace velto::lib
