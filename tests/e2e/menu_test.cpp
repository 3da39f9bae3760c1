// The menu and restart: the menu bar's accelerators, Close Window and Quit, a window closed for
// good, and the shell's restart.
#include <signal.h>

#include <cmath>

#include "e2e_fixture.h"

namespace velto::e2e {
namespace {

// The menu bar's accelerators reach the application; Close Window asks the application, whose
// guard keeps the window; the standard Quit item ends the program.
TEST_F(E2e, ShellMenuAcceleratorsAndQuit) {
  const std::string id = open_probe();
  keep_screenshot("menu-bar");
  ASSERT_TRUE(run_tool({"xdotool", "windowfocus", "--sync", id}));
  ASSERT_TRUE(run_tool({"xdotool", "key", "--clearmodifiers", "ctrl+shift+p"}));
  EXPECT_TRUE(wait_until(10s, [&] {
    return program_->log().find("menu event: probe-item") != std::string::npos;
  })) << program_->log();

  // Close Window asks; the application's guard keeps the window.
  ASSERT_TRUE(run_tool({"xdotool", "key", "--clearmodifiers", "ctrl+w"}));
  EXPECT_TRUE(wait_until(10s, [&] {
    return program_->log().find("close requested") != std::string::npos;
  })) << program_->log();
  settle(500ms);
  EXPECT_TRUE(find_window("Velto probe")) << "the window closed despite the guard";

  ASSERT_TRUE(run_tool({"xdotool", "key", "--clearmodifiers", "ctrl+q"}));
  EXPECT_TRUE(program_->wait_exit(15s)) << "Quit did not end the program";
}

// A close the application lets through destroys the window: the application hears it once, the
// window has left it at once (no handle finds it, a query of it gets the missing-window error),
// and the program runs on without it until the session ends it.
TEST_F(E2e, ShellClosedWindowLeavesTheApplication) {
  const std::string id = open_probe();
  for (const char* expected : {"close requested", "close allowed"}) {
    ASSERT_TRUE(run_tool({"xdotool", "windowfocus", "--sync", id}));
    ASSERT_TRUE(run_tool({"xdotool", "key", "--clearmodifiers", "ctrl+w"}));
    ASSERT_TRUE(
        wait_until(10s, [&] { return program_->log().find(expected) != std::string::npos; }))
        << expected << "\n"
        << program_->log();
  }
  ASSERT_TRUE(wait_until(10s, [&] {
    return program_->log().find("window destroyed: ") != std::string::npos;
  })) << program_->log();
  EXPECT_NE(program_->log().find("window destroyed: main; no longer listed; "
                                 "no window with the label `main`"),
            std::string::npos)
      << program_->log();
  EXPECT_TRUE(wait_until(10s, [&] { return !find_window("Velto probe"); }));
  settle(500ms);
  EXPECT_TRUE(program_->running()) << program_->ended_how() << "\n" << program_->log();
  program_->terminate();
  ASSERT_TRUE(program_->wait_exit(15s)) << "the session's request did not end the program";
  EXPECT_EQ(program_->ended_how(), "exit status 0") << program_->log();
  const std::string log = program_->log();
  EXPECT_EQ(log.find("window destroyed: "), log.rfind("window destroyed: ")) << log;
}

// A restart ends the loop and starts the program again, which becomes the running instance.
TEST_F(E2e, ShellRestartStartsTheProgramAgain) {
  server_->start();
  fs::path pids = home_.root() / "pids";
  fs::create_directories(pids);
  Program first(
      home_, dir_ / "probe.log",
      {"velto-app://localhost/offline.html", APP_HOST, cert_path().string(), pids.string()},
      VELTO_E2E_SHELL_PROBE);
  // The first instance's page has run; only then is it asked to restart.
  ASSERT_TRUE(wait_until(30s, [&] { return server_->reports("local").size() == 1; }))
      << "the first instance's page did not report:\n"
      << first.log();
  std::ofstream(pids / "restart") << "now\n";
  EXPECT_TRUE(first.wait_exit(20s)) << "the first instance did not end:\n" << first.log();
  ASSERT_TRUE(wait_until(30s, [&] { return server_->reports("local").size() == 2; }))
      << "the program did not come back:\n"
      << first.log();
  std::string second = read_file(pids / "1.pid");
  ASSERT_FALSE(second.empty());
  pid_t pid = std::stoi(second);
  EXPECT_EQ(::kill(pid, 0), 0) << "the new instance is not running";
  EXPECT_FALSE(fs::exists(pids / "2.pid")) << "the program was started more than once";
  // The new instance is not our child: end it and wait until it is gone, so that it cannot
  // outlive the case holding the single-instance name.
  ::kill(pid, SIGTERM);
  auto gone = [pid] {
    if (::kill(pid, 0) != 0) return true;
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto paren = stat.rfind(')');
    return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] == 'Z';
  };
  if (!wait_until(5s, gone)) ::kill(pid, SIGKILL);
  EXPECT_TRUE(wait_until(5s, gone)) << "the new instance did not end";
}

// The menu's accelerators in the real window: reload, force reload, zoom in, out and back to
// actual size; Close Window hides the window, the program keeps running, a second start shows
// it again, and Quit ends the program.
TEST_F(E2e, MenuAcceleratorsReloadZoomCloseAndQuit) {
  const std::string id = open_window("updates", {.exe = VELTO_E2E_SCRIPTED_PROGRAM});
  ASSERT_TRUE(wait_for_report("load"));
  ASSERT_TRUE(wait_for_report("width"));
  const int full = std::stoi(*server_->last_report("width"));
  ASSERT_TRUE(run_tool({"xdotool", "windowfocus", "--sync", id}));
  auto key = [&](const char* keys) {
    ASSERT_TRUE(run_tool({"xdotool", "key", "--clearmodifiers", keys}));
  };
  // The page's width in CSS pixels follows the zoom: 1.1, then 1.0, 1.21 and 1.0 again.
  auto width_near = [&](double expected) {
    return wait_until(10s, [&] {
      auto w = server_->last_report("width");
      return w && std::abs(std::stoi(*w) - expected) <= 1.0;
    });
  };

  key("ctrl+r");
  EXPECT_TRUE(wait_until(15s, [&] { return count_reports("load") == 2; })) << "no reload";
  ASSERT_TRUE(width_near(full));
  key("ctrl+equal");
  EXPECT_TRUE(width_near(full / 1.1)) << server_->last_report("width").value_or("none");
  key("ctrl+minus");
  EXPECT_TRUE(width_near(full)) << server_->last_report("width").value_or("none");
  key("ctrl+equal");
  key("ctrl+equal");
  EXPECT_TRUE(width_near(full / 1.21)) << server_->last_report("width").value_or("none");
  key("ctrl+0");
  EXPECT_TRUE(width_near(full)) << server_->last_report("width").value_or("none");
  key("ctrl+shift+r");
  EXPECT_TRUE(wait_until(15s, [&] { return count_reports("load") == 3; })) << "no force reload";
  EXPECT_EQ(server_->last_report("load").value_or(""), dashboard_url());

  // Close Window: hidden, not ended.
  key("ctrl+w");
  EXPECT_TRUE(wait_until(10s, [&] { return !find_window("Velto"); })) << "the window stayed";
  settle(500ms);
  ASSERT_TRUE(program_->running()) << program_->ended_how();

  // A second start hands over to the running program, which shows its window again.
  Program second(home_, dir_ / "second.log", {}, VELTO_E2E_SCRIPTED_PROGRAM);
  EXPECT_TRUE(second.wait_exit(20s)) << "the second start did not hand over";
  std::optional<std::string> again;
  ASSERT_TRUE(wait_until(15s, [&] { return (again = find_window("Velto")).has_value(); }))
      << "the window did not come back";
  ASSERT_TRUE(run_tool({"xdotool", "windowfocus", "--sync", *again}));
  key("ctrl+q");
  EXPECT_TRUE(program_->wait_exit(15s)) << "Quit did not end the program";
  for (const char* line : {"set_zoom(", "reload failed", "force-reload navigate failed"}) {
    EXPECT_EQ(program_->log().find(line), std::string::npos) << program_->log();
  }
}

}  // namespace
}  // namespace velto::e2e
