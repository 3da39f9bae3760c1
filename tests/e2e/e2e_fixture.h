// The fixture of every end-to-end case: the case's own folder, home and stand-in, the program
// under test, and the steps a user takes in its window. The cases live in one source per feature
// (startup_test.cpp, frames_test.cpp, downloads_test.cpp, ...).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace velto::e2e {

namespace fs = std::filesystem;

// How often `line` occurs in `log`.
inline size_t count_lines(const std::string& log, const std::string& line) {
  size_t n = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
  return n;
}

// How E2e::open_window starts the program and knows its window.
struct WindowStart {
  std::string title = "Velto";          // the window's title, as wait_for_window takes it
  std::string exe = VELTO_E2E_PROGRAM;  // the program to start
};

class E2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(in_sandbox()) << "run the cases through run_e2e.sh (ctest -L e2e): they need a "
                                 "network namespace and a hosts file of their own";
    map_stand_in_hosts();
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A folder of this case's own, emptied first: logs, screenshots and signal records of an
    // earlier run in the same build folder must not be read (or looked at) as this run's.
    dir_ = artefact_dir() / name_;
    std::error_code ec;
    fs::remove_all(dir_, ec);
    ASSERT_FALSE(ec) << "cannot clear " << dir_ << ": " << ec.message();
    fs::create_directories(dir_, ec);
    ASSERT_FALSE(ec) << "cannot make " << dir_ << ": " << ec.message();
    ASSERT_TRUE(fs::exists(cert_path()) && fs::exists(key_path()))
        << "no stand-in certificate at " << cert_path() << " (the build makes it)";
    server_ = std::make_unique<StandIn>(cert_path(), key_path());
  }

  void TearDown() override {
    if (HasFailure()) {
      fs::path shot = dir_ / "failure.png";
      if (screenshot(shot)) std::cerr << "screenshot of the failure: " << shot << "\n";
      if (program_) std::cerr << "program output:\n" << program_->log() << "\n";
    }
    program_.reset();
    server_.reset();
  }

  // Starts `exe` (the test build of the program unless another is named) with the case's home
  // and `args`.
  Program& launch(const std::string& exe = VELTO_E2E_PROGRAM, std::vector<std::string> args = {}) {
    program_.reset();
    ++launches_;
    std::string suffix = launches_ > 1 ? "-" + std::to_string(launches_) : "";
    program_ = std::make_unique<Program>(home_, dir_ / ("program" + suffix + ".log"),
                                         std::move(args), exe);
    return *program_;
  }

  // The program's window, visible with a title that `title` (a regular expression) matches
  // whole: "Velto" until a page gives it another. When no such window comes, the case ends
  // there: the exception's text is the failure the test runner reports (TearDown then keeps the
  // screenshot and the program's output).
  std::string wait_for_window(const std::string& title = "Velto",
                              std::chrono::seconds timeout = 45s) {
    std::optional<std::string> id;
    wait_until(timeout, [&] {
      id = find_window(title);
      return id.has_value() || !program_->running();
    });
    if (!id) {
      std::string why =
          "no visible window titled " + title + " within " + std::to_string(timeout.count()) + " s";
      if (!program_->running()) why += "; the program ended early: " + program_->ended_how();
      throw std::runtime_error(why);
    }
    EXPECT_TRUE(program_->running()) << "the program ended early: " << program_->ended_how();
    return *id;
  }

  // The stand-in serves `scenario`, the program starts and its window comes: returns the
  // window's id, or ends the case as wait_for_window does.
  std::string open_window(const std::string& scenario, const WindowStart& start = {}) {
    server_->set_scenario(scenario);
    server_->start();
    launch(start.exe);
    return wait_for_window(start.title);
  }

  // The window shell alone (the probe) on its local page: returns its window's id once the page
  // has run, or ends the case as wait_for_window does.
  std::string open_probe() {
    server_->start();
    launch(VELTO_E2E_SHELL_PROBE,
           {"velto-app://localhost/offline.html", APP_HOST, cert_path().string()});
    const std::string id = wait_for_window("Velto probe", 30s);
    if (!wait_for_report("local")) throw std::runtime_error("the probe's local page did not run");
    return id;
  }

  std::optional<std::string> wait_for_report(const std::string& name,
                                             std::chrono::milliseconds timeout = 30s) {
    std::optional<std::string> value;
    wait_until(timeout, [&] {
      value = server_->last_report(name);
      return value.has_value();
    });
    return value;
  }

  // Records the launcher entry's signals (the badge) on the session bus into `signals`, from the
  // moment it returns.
  std::unique_ptr<Program> record_launcher_entry(const fs::path& signals) {
    auto monitor = std::make_unique<Program>(
        home_, signals,
        std::vector<std::string>{"--session",
                                 "type='signal',interface='com.canonical.Unity.LauncherEntry'"},
        "/usr/bin/dbus-monitor");
    // The monitor only sees signals sent after it has subscribed: send a marker on the same
    // interface until it shows up in the record.
    bool ready = wait_until(10s, [&] {
      run_tool({"dbus-send", "--session", "--type=signal", "/velto/e2e/marker",
                "com.canonical.Unity.LauncherEntry.MonitorReady"});
      return read_file(signals).find("MonitorReady") != std::string::npos;
    });
    EXPECT_TRUE(ready) << "dbus-monitor did not start recording:\n" << read_file(signals);
    return monitor;
  }

  bool handed_off(const std::string& text) {
    for (const auto& line : home_.handoffs())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  void keep_screenshot(const std::string& what) {
    settle(1s);  // the engine paints after the page has run its scripts
    fs::path shot = dir_ / (what + ".png");
    EXPECT_TRUE(screenshot(shot)) << "no screenshot";
  }

  // The answer the scripted test build's update checks give (see scripted_updates/main.cpp).
  void script_updates(const nlohmann::json& script) {
    const fs::path data = home_.data_home() / "ai.morvanto.desktop";
    fs::create_directories(data);
    std::ofstream(data / "e2e-update-script.json") << script.dump();
  }

  // Opens the first menu of the window's bar ("Velto") with a click, as a user does.
  void open_menu_bar(const std::string& window) {
    auto g = window_geometry(window);
    ASSERT_TRUE(g) << "the window has no geometry";
    ASSERT_TRUE(run_tool({"xdotool", "windowfocus", "--sync", window}));
    ASSERT_TRUE(run_tool({"xdotool", "mousemove", std::to_string(g->x + 20),
                          std::to_string(g->y + 10), "click", "1"}));
    settle(500ms);
  }

  // Chooses "Check for Updates…" as a user does: the "Velto" menu of the window's bar, then the
  // third item (About, Settings…, Check for Updates…).
  void choose_check_for_updates(const std::string& window) {
    ASSERT_NO_FATAL_FAILURE(open_menu_bar(window));
    ASSERT_TRUE(run_tool({"xdotool", "key", "Down", "Down", "Down", "Return"}));
  }

  // Whether a window titled `title` comes within `timeout`; the failure carries the program's
  // output.
  ::testing::AssertionResult dialog_comes(const std::string& title, std::chrono::seconds timeout) {
    if (wait_until(timeout, [&] { return find_window(title).has_value(); })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no window \"" << title << "\"\n" << program_->log();
  }

  // Waits for each report of `expected` (name, value) in turn and checks its value.
  void expect_reports_in_turn(const std::vector<std::pair<std::string, std::string>>& expected) {
    for (const auto& [name, value] : expected) {
      auto report = wait_for_report(name);
      ASSERT_TRUE(report) << "no report " << name;
      EXPECT_EQ(*report, value) << name;
    }
  }

  // Waits for the dialog titled `title` and answers it with a key: Return for its default
  // (accepting) button, Escape to close it otherwise.
  void answer_dialog(const std::string& title, const std::string& key) {
    std::optional<std::string> dialog;
    ASSERT_TRUE(wait_until(15s, [&] { return (dialog = find_window(title)).has_value(); }))
        << "no dialog \"" << title << "\"";
    keep_screenshot("dialog " + title);
    ASSERT_TRUE(run_tool({"xdotool", "windowfocus", "--sync", *dialog}));
    ASSERT_TRUE(run_tool({"xdotool", "key", key}));
    EXPECT_TRUE(wait_until(10s, [&] { return !find_window(title); }))
        << "the dialog \"" << title << "\" stayed";
  }

  size_t count_reports(const std::string& name) { return server_->reports(name).size(); }

  // Moves and sizes the window, and waits until it has that frame.
  void place_window(const std::string& id, Geometry frame) {
    ASSERT_TRUE(run_tool(
        {"xdotool", "windowmove", "--sync", id, std::to_string(frame.x), std::to_string(frame.y)}));
    ASSERT_TRUE(run_tool({"xdotool", "windowsize", "--sync", id, std::to_string(frame.width),
                          std::to_string(frame.height)}));
    ASSERT_TRUE(window_gets_frame(id, frame)) << "; the window did not move";
    settle(500ms);
  }

  // Whether the window comes to have `frame` within 10 s.
  ::testing::AssertionResult window_gets_frame(const std::string& id, Geometry frame) {
    Geometry seen;
    if (wait_until(10s, [&] {
          auto g = window_geometry(id);
          if (g) seen = *g;
          return g == frame;
        })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the window is at " << seen.x << "," << seen.y << " "
                                         << seen.width << "x" << seen.height;
  }

  // Ends a program that is not our child (one started again by a restart).
  static void end_restarted(pid_t pid) {
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(wait_until(10s, [&] { return ::kill(pid, 0) != 0 || !find_window("Velto"); }));
    if (::kill(pid, 0) == 0) {
      settle(1s);
      ::kill(pid, SIGKILL);
    }
  }

  std::string name_;
  fs::path dir_;
  int launches_ = 0;
  TempHome home_;
  std::unique_ptr<StandIn> server_;
  std::unique_ptr<Program> program_;
};

}  // namespace velto::e2e
