// A headless application for the updater's tests, with the two update menu items and the
// updater's state registered as setup registers them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "context/app_context.h"
#include "scripted_update_run.h"
#include "shell/app.h"
#include "shell/headless/headless_harness.h"
#include "shell/headless/manual_clock.h"
#include "updater/state.h"
#include "updater/update_run.h"
#include "virtual_time.h"

namespace velto::updater::testing {

inline shell::ManualClock& clock() {
  return velto::testing::virtual_clock();
}
using LogCapture = velto::testing::LogCapture;

// Builds and starts a headless application whose setup makes the two update items and registers
// the state holding them (and, with `main_window`, a window "main").
class UpdaterApp {
 public:
  explicit UpdaterApp(bool main_window = true) : harness_(updater_context()) {
    shell::Builder builder;
    builder.setup([main_window](shell::AppHandle app) -> Status {
      if (main_window) {
        shell::WindowSpec spec;
        spec.label = "main";
        spec.url = *Url::parse("https://app.example.test/dashboard");
        spec.visible = false;
        if (auto built = app.build_webview_window(spec); !built) return built.error();
      }
      auto check = app.create_menu_item("check-for-updates", "Check for Updates…", true, {});
      if (!check) return check.error();
      auto restart = app.create_menu_item("restart-to-update", "Restart to Update", false, {});
      if (!restart) return restart.error();
      app.manage_shared(std::make_shared<UpdaterState>(*check, *restart));
      return app.set_app_menu(shell::MenuBar{{shell::Submenu{"Velto", {*check, *restart}}}});
    });
    EXPECT_TRUE(harness_.build(std::move(builder)).ok());
    harness_.start();
  }

  shell::HeadlessHarness& harness() { return harness_; }
  const shell::HeadlessHarness& harness() const { return harness_; }
  shell::HeadlessBackend& backend() { return harness_.backend(); }
  shell::AppHandle app() const { return harness_.app(); }
  UpdaterState& state() const { return **updater_state(harness_.app()); }

  // Makes the hosted page in "main" listen to an event, as the page API does.
  void page_listens(const std::string& event) {
    const Url page = *Url::parse("https://app.example.test/dashboard");
    shell::PageReply r = harness_.invoke("main", shell::HeadlessHarness::remote_page(page),
                                         "plugin:event|listen", {{"event", event}, {"handler", 1}});
    EXPECT_TRUE(r.ok) << r.error;
  }

  // Runs `body` on a thread of its own (a check blocks on the main thread, which is the test's)
  // and pumps until it ends; false when it is still running after `real_timeout`.
  bool on_thread(const std::function<void()>& body,
                 std::chrono::milliseconds real_timeout = std::chrono::seconds(10)) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread worker([body, done] {
      body();
      done->store(true);
    });
    bool ended = harness_.pump_until([&] { return done->load(); }, real_timeout);
    // Once the loop has ended (a restart), the main thread answers nothing and the body ends
    // on its own.
    if (!ended && harness_.loop_ended()) {
      worker.join();
      return true;
    }
    if (ended) {
      worker.join();
    } else {
      worker.detach();
    }
    return ended;
  }

  // The headless record of one kind of message, as "op label value" texts.
  std::vector<std::string> recorded(const std::string& op) const {
    std::vector<std::string> out;
    for (const auto& m : harness_.backend().messages(op)) out.push_back(m.label + " " + m.value);
    return out;
  }

 private:
  mutable shell::HeadlessHarness harness_;
};

// Ends the threads that were handed `script`'s run however a test ends (a failed assertion
// included): every later check installs, and virtual time moves on until no thread holds the run
// any more, so no thread of this test stays asleep on the shared clock into the next test.
class ThreadsOfRun {
 public:
  ThreadsOfRun(ScriptedRun& script, UpdaterApp& app) : script_(script), app_(app) {}
  ThreadsOfRun(const ThreadsOfRun&) = delete;
  ThreadsOfRun& operator=(const ThreadsOfRun&) = delete;
  ~ThreadsOfRun() {
    script_.finish();
    const bool ended = app_.harness().pump_until([&] {
      if (script_.unused()) return true;
      for (size_t i = 0; i < app_.backend().dialogs().size(); ++i) {
        app_.backend().answer_dialog(i, false);
      }
      clock().advance_to_next_sleeper();
      return false;
    });
    EXPECT_TRUE(ended) << "a thread of the test is still running";
  }

 private:
  ScriptedRun& script_;
  UpdaterApp& app_;
};

}  // namespace velto::updater::testing
