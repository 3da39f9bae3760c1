// Shared pieces of the application's tests: the virtual clock, captured diagnostic lines, a
// context with test settings, and a headless application.
#pragma once

#include "temp_dir.h"
#include "virtual_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "context/app_context.h"
#include "log_capture.h"
#include "shell/headless/headless_harness.h"
#include "shell/headless/manual_clock.h"
#include "test_settings.h"
#include "test_url.h"
#include "updater/state.h"

namespace velto::lib::test {

inline shell::ManualClock& clock() {
  return velto::testing::virtual_clock();
}

using velto::testing::LogCapture;
using velto::testing::url;
using Lines = std::vector<std::string>;                // diagnostic lines
using Messages = std::vector<shell::HeadlessMessage>;  // what the backend was told, in order

// The line of start-up when the start address cannot be reached.
inline constexpr const char* OFFLINE_LINE =
    "offline at launch — swapping to the bundled offline page";

// The program's build settings with the hosts of the tests.
inline Settings context_settings(const Settings& hosts) {
  Settings s = build_settings();
  s.prod_url = hosts.prod_url;
  s.app_host = hosts.app_host;
  s.sign_in_host = hosts.sign_in_host;
  s.storage_host = hosts.storage_host;
  s.remote_browser_domain = hosts.remote_browser_domain;
  s.automation_domain = hosts.automation_domain;
  s.first_party_page_domain = hosts.first_party_page_domain;
  s.first_party_app_domain = hosts.first_party_app_domain;
  return s;
}

inline std::shared_ptr<const AppContext> make_context(const Settings& hosts = policy_settings()) {
  Result<AppContext> built = build_app_context(embedded_web_assets(), context_settings(hosts));
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error().text());
  if (!built) return nullptr;
  return std::make_shared<const AppContext>(std::move(*built));
}

// Moves virtual time on while threads sleep on the clock, answering their queries, until none is
// left sleeping (every launch thread ends once a page has loaded). The routine update thread
// would check every few hours for ever: an update that waits for a restart stands in, so that
// its next check answers at once, silently, and ends it.
inline void finish_sleeping_threads(shell::HeadlessHarness& h) {
  using std::chrono::milliseconds;
  if (auto* updater = h.app().try_state<updater::UpdaterState>()) updater->ready = true;
  for (int step = 0; step < 600; ++step) {
    h.pump_for(milliseconds(2));
    if (clock().sleepers() == 0) {
      // A thread between two waits is not counted: look again a little later.
      h.pump_for(milliseconds(50));
      if (clock().sleepers() == 0) return;
    }
    clock().advance(std::chrono::seconds(1));
  }
  ADD_FAILURE() << "threads still sleeping on the clock";
}

}  // namespace velto::lib::test

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/poisonable_mutex.h"

namespace velto::lib::test {

using TempDir = velto::testing::TempDir;

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The files of a folder, by name.
inline std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Poisons `mutex` as a holder that fails does: an exception unwinds through its guard, after
// `change` has run on the value it guards.
template <class T, class Change>
void poison(PoisonableMutex<T>& mutex, Change change) {
  try {
    auto held = mutex.lock();
    change(*held);
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
}
template <class T>
void poison(PoisonableMutex<T>& mutex) {
  poison(mutex, [](T&) {});
}

inline shell::Monitor monitor(int32_t x, int32_t y, uint32_t width, uint32_t height,
                              double scale = 1.0) {
  return shell::Monitor{"monitor", {x, y}, {width, height}, scale};
}

}  // namespace velto::lib::test
