// The test build of velto in a real window, driven as a user would, against the HTTPS stand-in.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "harness.h"
#include "notification_service.h"
#include "releases.h"
#include "settings_portal.h"

namespace velto::e2e {
namespace {

namespace fs = std::filesystem;

// How often `line` occurs in `log`.
size_t count_lines(const std::string& log, const std::string& line) {
  size_t n = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
  return n;
}

const std::string EXPECTED_UA =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "VeltoShell/1.0 (desktop) VeltoStore/dmg VeltoMac/" +
    VERSION;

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

  // Chooses "Check for Updates…" as a user does: the "Velto" menu of the window's bar, then the
  // third item (About, Settings…, Check for Updates…).
  void choose_check_for_updates(const std::string& window) {
    auto g = window_geometry(window);
    ASSERT_TRUE(g) << "the window has no geometry";
    ASSERT_TRUE(run_tool({"xdotool", "windowfocus", "--sync", window}));
    ASSERT_TRUE(run_tool({"xdotool", "mousemove", std::to_string(g->x + 20),
                          std::to_string(g->y + 10), "click", "1"}));
    settle(500ms);
    ASSERT_TRUE(run_tool({"xdotool", "key", "Down", "Down", "Down", "Return"}));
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
    ASSERT_TRUE(wait_until(10s, [&] { return window_geometry(id) == frame; }))
        << "the window did not move";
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

TEST_F(E2e, WindowAppearsWithTitleAndServerSeesUserAgent) {
  const std::string id = open_window("plain");
  auto loaded = wait_for_report("loaded");
  ASSERT_TRUE(loaded) << "the start page did not load";
  EXPECT_EQ(*loaded, dashboard_url());
  EXPECT_EQ(window_title(id).value_or("<none>"), "Velto");

  bool saw = false;
  for (const auto& r : server_->requests()) {
    if (r.path != "/dashboard") continue;
    saw = true;
    EXPECT_EQ(r.user_agent, EXPECTED_UA);
  }
  EXPECT_TRUE(saw);
  // The application's icon, as the window switcher reads it: 32 x 32, and the top-left pixel
  // is the opaque ground colour 0x1a1a1a.
  auto icon = run_tool({"xprop", "-id", id, "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"});
  ASSERT_TRUE(icon) << "xprop failed";
  EXPECT_NE(icon->find("_NET_WM_ICON(CARDINAL) = 32, 32, 4279900698,"), std::string::npos) << *icon;
  keep_screenshot("window");
}

// A dark desktop whose GTK theme is light: the settings portal's preference decides, the page's
// prefers-color-scheme follows it at start and when the user switches it.
TEST_F(E2e, TheDesktopsColourSchemeReachesThePageAndIsFollowed) {
  SettingsPortal portal(1);
  ASSERT_TRUE(portal.wait_ready(10s)) << "the stand-in portal did not get its name";
  open_window("appearance");
  auto scheme = [&] { return server_->last_report("scheme").value_or("<none>"); };
  EXPECT_TRUE(wait_until(30s, [&] { return scheme() == "dark"; })) << scheme();
  EXPECT_GE(portal.reads(), 1);
  portal.set_color_scheme(2);
  EXPECT_TRUE(wait_until(30s, [&] { return scheme() == "light"; })) << scheme();
  portal.set_color_scheme(1);
  EXPECT_TRUE(wait_until(30s, [&] { return scheme() == "dark"; })) << scheme();
  EXPECT_TRUE(program_->running());
}

TEST_F(E2e, OfflineAtLaunchShowsOfflinePageThenReturns) {
  // Nothing listens on the application's host at launch.
  launch();
  const std::string id = wait_for_window();
  ASSERT_TRUE(wait_until(60s, [&] {
    return program_->log().find("offline at launch — swapping to the bundled offline page") !=
           std::string::npos;
  })) << "the offline check never gave up on the start page";
  settle(1500ms);  // the offline page renders
  EXPECT_EQ(window_title(id).value_or("<none>"), "Velto");
  keep_screenshot("offline-page");
  EXPECT_FALSE(server_->last_report("loaded"));

  // The server comes back: the page returns to the start address by itself.
  server_->start();
  auto loaded = wait_for_report("loaded", 45s);
  ASSERT_TRUE(loaded) << "the window did not return to the start address";
  EXPECT_EQ(*loaded, dashboard_url());
}

TEST_F(E2e, FrameSurvivesQuitAndRelaunch) {
  const std::string id = open_window("plain");
  ASSERT_TRUE(wait_for_report("loaded"));

  ASSERT_TRUE(run_tool({"xdotool", "windowmove", "--sync", id, "160", "120"}));
  ASSERT_TRUE(run_tool({"xdotool", "windowsize", "--sync", id, "1000", "680"}));
  Geometry moved;
  ASSERT_TRUE(wait_until(10s,
                         [&] {
                           auto g = window_geometry(id);
                           if (g) moved = *g;
                           return g && g->x == 160 && g->y == 120 && g->width == 1000 &&
                                  g->height == 680;
                         }))
      << "the window did not move: " << moved.x << "," << moved.y << " " << moved.width << "x"
      << moved.height;
  settle(500ms);

  // The session asks the program to quit.
  program_->terminate();
  ASSERT_TRUE(program_->wait_exit(15s)) << "the program did not quit";
  fs::path frame_file = home_.data_home() / "ai.morvanto.desktop" / "window-frame.json";
  ASSERT_TRUE(fs::exists(frame_file)) << "no frame file at " << frame_file;

  launch();
  const std::string again = wait_for_window();
  Geometry restored;
  EXPECT_TRUE(wait_until(10s,
                         [&] {
                           auto g = window_geometry(again);
                           if (g) restored = *g;
                           return g && g->x == 160 && g->y == 120 && g->width == 1000 &&
                                  g->height == 680;
                         }))
      << "restored at " << restored.x << "," << restored.y << " " << restored.width << "x"
      << restored.height << "; frame file: " << read_file(frame_file);
}

TEST_F(E2e, HostedPageIsRefusedCoreCommand) {
  open_window("acl");
  auto granted = wait_for_report("granted");
  ASSERT_TRUE(granted) << "the page API never answered";
  EXPECT_EQ(*granted, "resolved:true");
  auto refused = wait_for_report("acl");
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "rejected:Command plugin:window|title not allowed by ACL");
  EXPECT_FALSE(server_->last_report("api")) << "the page API was missing";
}

TEST_F(E2e, EmbeddedCrossOriginFrameCannotCallCommands) {
  open_window("frames");

  // The top page reaches the opener (the control that the bridge works at all).
  auto top = wait_for_report("top");
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, "opened");
  EXPECT_TRUE(wait_until(10s, [&] { return handed_off("https://top-control.example/"); }));

  auto frame = wait_for_report("frame");
  ASSERT_TRUE(frame) << "the frame did not report";
  auto r = nlohmann::json::parse(*frame, nullptr, false);
  ASSERT_TRUE(r.is_object()) << *frame;
  EXPECT_EQ(r.value("api", ""), "undefined") << *frame;
  EXPECT_EQ(r.value("handler", ""), "undefined") << *frame;
  EXPECT_EQ(r.value("post", ""), "blocked") << *frame;
  EXPECT_EQ(r.value("parent", ""), "blocked") << *frame;
  EXPECT_EQ(r.value("top", ""), "blocked") << *frame;
  EXPECT_EQ(r.value("replied", true), false) << *frame;

  // Nothing the frame tried reached the native side.
  settle(2s);
  EXPECT_FALSE(handed_off("frame-escape"));
}

TEST_F(E2e, OutsideLinkGoesToDefaultHandlerAndPartnerFrameStays) {
  const std::string id = open_window("links");

  // The allowed outside service navigates inside its frame and stays there.
  auto partner = wait_for_report("partner");
  ASSERT_TRUE(partner) << "the partner frame did not load its next page";
  EXPECT_NE(partner->find("/partner-next"), std::string::npos);
  ASSERT_TRUE(wait_for_report("alive"));

  ASSERT_TRUE(run_tool({"xdotool", "mousemove", "--window", id, "150", "150"}));
  ASSERT_TRUE(run_tool({"xdotool", "click", "1"}));
  ASSERT_TRUE(wait_until(10s, [&] { return handed_off("https://outside.example/landing"); }))
      << "the link never reached the default handler";

  size_t before = server_->reports("alive").size();
  settle(1500ms);
  auto alive = server_->reports("alive");
  EXPECT_GT(alive.size(), before) << "the page stopped after the click";
  ASSERT_FALSE(alive.empty());
  EXPECT_EQ(alive.back(), dashboard_url());
  EXPECT_FALSE(handed_off(PARTNER_HOST)) << "the partner frame was handed to the browser";
  EXPECT_EQ(window_title(id).value_or("<none>"), "Velto");
}

// The desktop starts the program again with a link: the running instance receives it and comes
// to the front, and the page takes exactly that link once.
TEST_F(E2e, DeepLinkFromASecondLaunchReachesTheRunningInstance) {
  const std::string id = open_window("deeplink-take");
  auto listening = wait_for_report("listening");
  ASSERT_TRUE(listening);
  ASSERT_EQ(*listening, "yes");
  // Out of sight: the window is unmapped behind the program's back.
  ASSERT_TRUE(run_tool({"xdotool", "windowunmap", "--sync", id}));
  ASSERT_FALSE(find_window("Velto"));

  // The second launch hands its arguments to the running instance and ends.
  Program second(home_, dir_ / "second.log",
                 {"velto://open/inbox?id=7", "https://not-a-deep-link.example/"});
  EXPECT_TRUE(second.wait_exit(20s)) << "the second launch kept running";
  auto link = wait_for_report("deeplink", 20s);
  ASSERT_TRUE(link) << "no deep link reached the page; second launch said:\n" << second.log();
  EXPECT_EQ(*link, R"(["velto://open/inbox?id=7"])");
  auto second_take = wait_for_report("take-2");
  ASSERT_TRUE(second_take);
  EXPECT_EQ(server_->last_report("take-1").value_or("<none>"),
            R"(resolved:["velto://open/inbox?id=7"])");
  EXPECT_EQ(*second_take, "resolved:[]");
  EXPECT_TRUE(wait_until(10s, [&] { return find_window("Velto") == id; }))
      << "the window did not come to the front";
  EXPECT_TRUE(program_->running());
  EXPECT_EQ(server_->reports("deeplink").size(), 1u);
}

// The opener's page script: a click with Control or Shift held on an http, https, mailto or tel
// link goes to open_url instead of the web view (which refuses mailto by its scope); a click the
// page handled itself is left alone.
TEST_F(E2e, OpenerScriptSendsModifiedClicksToOpenUrl) {
  const std::string id = open_window("opener");
  ASSERT_TRUE(wait_for_report("alive"));
  ASSERT_TRUE(run_tool({"xdotool", "windowfocus", "--sync", id}));
  auto click = [&](int y, const char* key) {
    return run_tool({"xdotool", "mousemove", "--window", id, "100", std::to_string(y), "keydown",
                     key, "click", "1", "keyup", key})
        .has_value();
  };
  ASSERT_TRUE(click(110, "ctrl"));   // the app link, with Control
  ASSERT_TRUE(click(270, "shift"));  // the mail link, with Shift
  ASSERT_TRUE(click(430, "ctrl"));   // the link the page handles
  EXPECT_TRUE(wait_until(10s, [&] { return handed_off("opened-by=ctrl-click"); }))
      << "the Control-click did not reach open_url";
  ASSERT_TRUE(wait_for_report("handled"));
  settle(1500ms);
  EXPECT_FALSE(handed_off("mailto:")) << "mailto is outside open_url's scope";
  EXPECT_FALSE(handed_off("handled-by-page"));
  auto alive = server_->reports("alive");
  ASSERT_FALSE(alive.empty());
  EXPECT_EQ(alive.back(), dashboard_url()) << "the window left the page";
}

// The page's web notifications go through the notification component: permission is granted by
// the shell, and without a notification service the notification reports an error.
TEST_F(E2e, WebNotificationsGoThroughTheNotificationComponent) {
  open_window("notify");
  auto permission = wait_for_report("permission");
  ASSERT_TRUE(permission);
  EXPECT_EQ(*permission, "granted:granted");
  auto shown = wait_for_report("shown");
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, "error");  // this session bus has no notification service
  EXPECT_TRUE(program_->running());
}

// Microphone for the application's pages (the top page decides, also for its frames); the camera
// never, so a request for both is denied.
TEST_F(E2e, MicrophoneAllowedForAppPagesCameraDenied) {
  open_window("media");
  auto audio = wait_for_report("audio");
  ASSERT_TRUE(audio);
  EXPECT_EQ(*audio, "granted");
  auto video = wait_for_report("video");
  ASSERT_TRUE(video);
  EXPECT_EQ(*video, "denied:NotAllowedError");
  auto both = wait_for_report("both");
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, "denied:NotAllowedError");
  auto frame = wait_for_report("frame-audio");
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, "granted");
}

// Downloads from the application's pages and storage land in the Downloads folder beside the
// user's own files, which they never replace; two at once get two names; a download that breaks
// off leaves nothing and one line; a data address is refused; the partner's own file goes to the
// browser. The links that ask to be downloaded reach the download handler directly.
TEST_F(E2e, DownloadsLandBesideTheUsersFilesAndOnlyTheApplicationsAreSaved) {
  const fs::path downloads = home_.root() / "Downloads";
  std::ofstream(downloads / "report.csv") << "the user's own report\n";
  open_window("downloads");
  ASSERT_TRUE(wait_for_report("downloads")) << "the page did not load";

  auto saved = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(downloads))
      files[entry.path().filename().string()] = read_file(entry.path());
    return files;
  };
  auto logged = [&](const std::string& line) {
    return program_->log().find(line) != std::string::npos;
  };
  const std::string broken_line = "download failed: " + (downloads / "broken.bin").string();
  const std::string refused_line =
      "a download that did not come from Velto's own page was not saved";
  // Each step once the one before it has reached the program; the second copy of the slowly
  // sent file starts while the first is still coming.
  struct Step {
    const char* what;
    std::function<bool()> reached;
  };
  const Step steps[] = {
      {"the user's file is there", [&] { return fs::exists(downloads / "report (2).csv"); }},
      {"first copy", [&] { return fs::exists(downloads / "twice.txt"); }},
      {"second copy", [&] { return fs::exists(downloads / "twice (2).txt"); }},
      {"blob", [&] { return fs::exists(downloads / "built.csv"); }},
      {"data", [&] { return logged(refused_line); }},
      {"broken", [&] { return logged(broken_line); }},
      {"attachment", [&] { return fs::exists(downloads / "notes.txt"); }},
      {"storage", [&] { return fs::exists(downloads / "stored.txt"); }},
      {"partner", [&] { return handed_off(https_url(PARTNER_HOST, "/files/partner.bin")); }},
  };
  int n = 0;
  for (const Step& step : steps) {
    server_->set_value("step", std::to_string(++n));
    ASSERT_TRUE(wait_until(30s, step.reached))
        << "step " << n << " (" << step.what
        << "); in the Downloads folder: " << nlohmann::json(saved()).dump();
  }

  const std::map<std::string, std::string> expected = {
      {"report.csv", "the user's own report\n"}, {"report (2).csv", std::string(REPORT_CSV)},
      {"twice.txt", std::string(TWICE_TXT)},     {"twice (2).txt", std::string(TWICE_TXT)},
      {"built.csv", std::string(BUILT_CSV)},     {"notes.txt", std::string(NOTES_TXT)},
      {"stored.txt", std::string(STORED_TXT)},
  };
  EXPECT_TRUE(wait_until(20s, [&] { return saved() == expected; }))
      << "in the Downloads folder: " << nlohmann::json(saved()).dump();

  settle(1s);  // a second report of an end would come now
  const std::string log = program_->log();
  EXPECT_EQ(count_lines(log, broken_line), 1u);
  EXPECT_EQ(count_lines(log, "download failed: "), 1u);
  EXPECT_EQ(count_lines(log, refused_line), 1u);
  EXPECT_FALSE(handed_off(APP_HOST)) << "an application download went to the browser";
  // A saved file is shown; with no file manager on this bus its folder is opened.
  EXPECT_TRUE(handed_off(downloads.string()));
}

// Links planted in the Downloads folder at the names a download touches (the engine's
// intermediate and backup names beside the destination, a numbered name), to the user's files and
// to nothing, never lead a download anywhere: the user's files stay byte for byte and nothing is
// made outside the folder. Names longer than the file system takes are saved shortened; an empty
// or undecodable name is saved under the name a file without one gets.
TEST_F(E2e, DownloadsNeverWriteThroughPlantedLinksAndNamesAlwaysFit) {
  const fs::path downloads = home_.root() / "Downloads";
  const fs::path secret = home_.root() / "secret.txt";
  const fs::path autostart = home_.root() / ".config" / "autostart";
  std::ofstream(secret) << "the user's secret\n";
  std::ofstream(downloads / "report.csv") << "the user's own report\n";
  fs::create_symlink(secret, downloads / "plan.pdf.wkdownload");
  fs::create_symlink(secret, downloads / "plan.pdf~");
  fs::create_symlink(autostart / "x.desktop", downloads / "plan (2).pdf");
  fs::create_symlink(autostart / "y.desktop", downloads / "plan (3).pdf.wkdownload");
  fs::create_symlink(autostart / "w.desktop", downloads / "plan (3).pdf.wkdownload~");
  fs::create_symlink(downloads / "report.csv", downloads / "report (2).csv.wkdownload");
  fs::create_symlink(autostart / "z.desktop", downloads / "report (2).csv~");

  std::string long_name;
  for (int i = 0; i < 148; ++i) long_name += "\xc3\xa9";  // 296 bytes, then ".txt"
  std::string encoded;
  for (int i = 0; i < 148; ++i) encoded += "%C3%A9";
  std::string cut_name;
  for (int i = 0; i < 125; ++i) cut_name += "\xc3\xa9";  // 250 bytes, then ".txt"
  struct Step {
    std::string disposition;
    std::string saved_as;
  };
  const Step steps[] = {
      {"", ""},  // the page's step 0 is its start
      {"attachment; filename=\"plan.pdf\"", "plan.pdf"},
      {"attachment; filename=\"plan.pdf\"", "plan (3).pdf"},
      {"attachment; filename=\"report.csv\"", "report (2).csv"},
      {"attachment; filename*=UTF-8''" + encoded + ".txt", cut_name + ".txt"},
      {"attachment; filename*=UTF-8''" + encoded + ".txt", cut_name.substr(0, 246) + " (2).txt"},
      // An empty or undecodable name is no name: the file gets the name one without any name
      // gets, from its address (from step 7 on the address "/files/", which has no file name).
      {"attachment; filename*=UTF-8''", "named"},
      {"attachment; filename*=UTF-8''", "files"},
      {"attachment; filename*=UTF-8''%FF%FE.txt", "files (2)"},
      {"attachment; filename*=nonsense", "files (3)"},
      {"attachment; filename=\"\"", "download"},
  };
  for (size_t n = 1; n < std::size(steps); ++n) {
    server_->set_value("disposition-" + std::to_string(n), steps[n].disposition);
  }
  open_window("named-downloads");
  ASSERT_TRUE(wait_for_report("named-downloads")) << "the page did not load";
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(downloads))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return nlohmann::json(names).dump();
  };
  for (size_t n = 1; n < std::size(steps); ++n) {
    server_->set_value("step", std::to_string(n));
    const fs::path saved = downloads / steps[n].saved_as;
    EXPECT_TRUE(
        wait_until(20s, [&] { return read_file(saved) == "download " + std::to_string(n); }))
        << "step " << n << ": " << steps[n].saved_as << "; in the Downloads folder: " << listing()
        << "\n"
        << program_->log();
  }
  settle(1s);
  EXPECT_EQ(read_file(secret), "the user's secret\n");
  EXPECT_EQ(read_file(downloads / "report.csv"), "the user's own report\n");
  EXPECT_FALSE(fs::exists(autostart)) << "made outside the Downloads folder";
  for (const char* link :
       {"plan.pdf.wkdownload", "plan.pdf~", "plan (2).pdf", "plan (3).pdf.wkdownload",
        "plan (3).pdf.wkdownload~", "report (2).csv.wkdownload", "report (2).csv~"}) {
    EXPECT_TRUE(fs::is_symlink(downloads / link)) << link;
  }
  // The folders the engine wrote into went with their downloads.
  for (const auto& entry : fs::directory_iterator(downloads)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".velto-download-")) << entry.path();
  }
  EXPECT_EQ(count_lines(program_->log(), "download failed: "), 0u) << program_->log();
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

// Every page command from the hosted page in the real engine, with the replies the page gets and
// what the user sees: the window title, the badge (the launcher entry's signal) and the address
// handed to the default browser, exactly as checked.
TEST_F(E2e, PageCommandsAnswerTheHostedPage) {
  fs::path signals = dir_ / "signals.txt";
  std::unique_ptr<Program> monitor = record_launcher_entry(signals);
  const std::string id = open_window("commands", {.title = "(.* - )?Velto"});
  ASSERT_TRUE(wait_for_report("done")) << "the page did not finish its calls";

  const std::string store_only =
      R"(resolved:{"error":{"code":"not_available","message":"Native sign-in is only available )"
      R"(in the Mac App Store build of Velto"}})";
  const std::map<std::string, std::string> expected = {
      {"update_state", "resolved:null"},
      {"restart_to_update", "rejected:no update is installed"},
      {"badge", "resolved:null"},
      {"badge-negative",
       "rejected:invalid args `count` for command `set_badge_count`: invalid value: integer `-1`, "
       "expected u32"},
      {"badge-text",
       "rejected:invalid args `count` for command `set_badge_count`: invalid type: string \"3\", "
       "expected u32"},
      {"title", "resolved:null"},
      {"title-missing",
       "rejected:invalid args `title` for command `set_window_title`: command set_window_title "
       "missing required key title"},
      {"deep-links", "resolved:[]"},
      {"apple", store_only},
      {"web-session", store_only},
      {"web-session-missing",
       "rejected:invalid args `url` for command `auth_web_session`: command auth_web_session "
       "missing required key url"},
      {"letter-case", "rejected:Command Set_badge_count not allowed by ACL"},
      {"open", "resolved:null"},
  };
  for (const auto& [name, reply] : expected) {
    EXPECT_EQ(server_->last_report(name).value_or("<none>"), reply) << name;
  }
  EXPECT_TRUE(wait_until(10s, [&] { return window_title(id) == "Commands - Velto"; }))
      << window_title(id).value_or("<none>");
  EXPECT_TRUE(wait_until(10s,
                         [&] {
                           std::string seen = read_file(signals);
                           return seen.find("application://ai.morvanto.desktop.desktop") !=
                                      std::string::npos &&
                                  seen.find("int64 7") != std::string::npos;
                         }))
      << "launcher entry signals seen:\n"
      << read_file(signals);
  // Tab, line breaks and spaces of the page's text never reach the desktop.
  EXPECT_TRUE(wait_until(10s, [&] { return !home_.handoffs().empty(); }));
  EXPECT_EQ(home_.handoffs(), (std::vector<std::string>{"https://example.com/ab%20c?q=1%202"}));
  EXPECT_TRUE(program_->running());
}

// The window title follows the page's title: as it loads, after pushState and popstate, cleaned;
// an embedded frame's title plays no part.
TEST_F(E2e, WindowTitleFollowsThePageButNotItsFrames) {
  const std::string id = open_window("titles", {.title = "(.* - )?Velto"});
  auto title_becomes = [&](const std::string& expected) {
    return wait_until(10s, [&] { return window_title(id) == expected; });
  };
  EXPECT_TRUE(title_becomes("Inbox - Velto")) << window_title(id).value_or("<none>");
  struct Step {
    int step;
    std::string title;
  };
  for (const Step& s :
       {Step{1, "Velto"}, Step{2, "Room - Velto"}, Step{3, "Inbox again - Velto"}}) {
    SCOPED_TRACE(s.step);
    server_->set_value("step", std::to_string(s.step));
    EXPECT_TRUE(title_becomes(s.title)) << window_title(id).value_or("<none>");
  }
  server_->set_value("step", "4");
  auto frame = wait_for_report("frame-title");
  ASSERT_TRUE(frame) << "the frame did not change its title";
  EXPECT_EQ(*frame, "Frame title");
  settle(1500ms);
  EXPECT_EQ(window_title(id).value_or("<none>"), "Inbox again - Velto");
}

// Links with target "_blank", in the page and in a partner's frame: another host and another port
// go to the default browser and the page stays; the same host loads in the window. window.open
// returns null and does the same.
TEST_F(E2e, BlankTargetLinksAndWindowOpenStayInTheApplicationsRules) {
  const std::string id = open_window("blank");
  ASSERT_TRUE(wait_for_report("alive"));
  auto click = [&](int y) {
    return run_tool(
               {"xdotool", "mousemove", "--window", id, "100", std::to_string(y), "click", "1"})
        .has_value();
  };
  ASSERT_TRUE(click(150));  // another host
  EXPECT_TRUE(wait_until(10s, [&] { return handed_off("/elsewhere?other-host"); }));
  ASSERT_TRUE(click(250));  // the same host on another port
  EXPECT_TRUE(wait_until(10s, [&] { return handed_off("/elsewhere?other-port"); }));
  EXPECT_EQ(server_->reports("alive"), (std::vector<std::string>{dashboard_url()}))
      << "the page did not stay";

  // The same inside the partner's frame, whose new windows the page scripts never see: the
  // partner's page goes to the browser, the application's page opens in the window.
  ASSERT_TRUE(wait_for_report("frame")) << "the partner frame did not load";
  ASSERT_TRUE(click(550));
  EXPECT_TRUE(wait_until(10s, [&] { return handed_off(https_url(PARTNER_HOST, "/elsewhere")); }))
      << "the partner's new window did not reach the default handler";
  EXPECT_EQ(server_->reports("alive"), (std::vector<std::string>{dashboard_url()}));
  ASSERT_TRUE(click(400));
  EXPECT_TRUE(wait_until(15s, [&] {
    return server_->last_report("alive") == dashboard_url() + "?opened-from=partner-frame";
  })) << "the main window did not open the application's page";
  EXPECT_FALSE(handed_off("opened-from")) << "the application's page went to the browser";

  ASSERT_TRUE(click(50));  // the same host: loads in the window
  EXPECT_TRUE(wait_until(10s, [&] {
    return server_->last_report("alive") == dashboard_url() + "?same-host";
  })) << server_->last_report("alive").value_or("<none>");

  server_->set_value("step", "1");
  EXPECT_EQ(wait_for_report("open-none").value_or("<none>"), "null");
  server_->set_value("step", "2");
  EXPECT_EQ(wait_for_report("open-other").value_or("<none>"), "null");
  EXPECT_TRUE(wait_until(10s, [&] { return handed_off("/elsewhere?window-open"); }));
  server_->set_value("step", "3");
  EXPECT_EQ(wait_for_report("open-same").value_or("<none>"), "null");
  EXPECT_TRUE(wait_until(10s, [&] {
    return server_->last_report("alive") == dashboard_url() + "?window-open";
  })) << server_->last_report("alive").value_or("<none>");
  EXPECT_FALSE(handed_off("same-host"));
  EXPECT_EQ(home_.handoffs().size(), 4u);
}

// The page scripts' rules as the page sees them: one title report per distinct title, also after
// replaceState, pushState and popstate (in a zero-delay timer, so a title set right after the
// history call is the one reported); a click on a target="_blank" link to another host or port
// taken from the page and handed to open_url, one with Meta, Control, Shift or Alt held or with a
// download attribute left alone; window.open without an address does nothing and returns null;
// the embedded frame's window.open and history untouched; a refused hand-off loads the address in
// place, where the navigation policy hands it to the browser.
TEST_F(E2e, PageScriptsKeepTheirRulesInTheRealEngine) {
  const std::string id = open_window("scripts", {.title = "(.* - )?Velto"});
  auto seen = wait_for_report("scripts");
  ASSERT_TRUE(seen) << "the page did not finish its steps";
  const nlohmann::json expected = {
      {"titles", {"Start", "Other", "Start", "Back"}},
      {"prevented",
       {{"plain", true},
        {"other-port", true},
        {"meta", false},
        {"ctrl", false},
        {"shift", false},
        {"alt", false},
        {"download", false}}},
      {"opened",
       {"https://elsewhere.example/plain", https_url(APP_HOST + ":444", "/elsewhere?other-port")}},
      {"open", {"null", "null"}},
      {"native", {false, true, true}},
  };
  EXPECT_EQ(nlohmann::json::parse(*seen, nullptr, false), expected) << *seen;
  EXPECT_TRUE(wait_until(10s, [&] { return window_title(id) == "Back - Velto"; }))
      << window_title(id).value_or("<none>");
  EXPECT_TRUE(wait_until(10s, [&] { return !home_.handoffs().empty(); }))
      << "the refused hand-off was not loaded in place";
  EXPECT_EQ(home_.handoffs(), (std::vector<std::string>{"https://elsewhere.example/fallback"}));
  EXPECT_TRUE(program_->running());
}

// 1,500 notifications at once while the notification service hangs: the calls over the worker
// pool's bound (4 running, 64 waiting) are refused at once, every call is answered once, and the
// program goes on.
TEST_F(E2e, ABurstOfNotificationsIsBoundedAndTheProgramGoesOn) {
  NotificationService service;
  ASSERT_TRUE(service.wait_ready(10s)) << "the notification service did not start";
  service.hold(true);
  open_window("burst");
  auto early = wait_for_report("settled-1400", 60s);
  ASSERT_TRUE(early) << "the refused calls did not come back while the service hung";
  service.hold(false);
  auto all = wait_for_report("settled-1500", 60s);
  ASSERT_TRUE(all) << "not every call was answered";
  nlohmann::json counts = nlohmann::json::parse(*all, nullptr, false);
  ASSERT_TRUE(counts.is_object()) << *all;
  const int busy = counts.value("busy", -1);
  const int shown = counts.value("ok", -1);
  const int other = counts.value("other", -1);
  EXPECT_GE(busy, 1432) << *all;
  EXPECT_LE(busy, 1436) << *all;
  EXPECT_EQ(busy + shown + other, 1500) << *all;
  EXPECT_EQ(service.titles().size(), static_cast<size_t>(shown + other))
      << server_->last_report("others").value_or("");
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

// A reply that comes after the page has moved on to another document is dropped: the next
// document never sees it.
TEST_F(E2e, ALateReplyNeverReachesTheNextDocument) {
  NotificationService service;
  ASSERT_TRUE(service.wait_ready(10s)) << "the notification service did not start";
  service.hold(true);
  const std::string id = open_window("late", {.title = "(.* - )?Velto"});
  auto late_id = wait_for_report("late-id");
  ASSERT_TRUE(late_id);
  ASSERT_TRUE(wait_until(10s, [&] { return service.waiting() == 1; }));
  ASSERT_TRUE(wait_for_report("probe")) << "the next document did not load";
  service.hold(false);
  // The next document's own calls are answered (its title), so it would see a stray reply.
  ASSERT_TRUE(wait_until(10s, [&] { return !server_->reports("seen").empty(); }));
  settle(2s);
  for (const std::string& seen : server_->reports("seen")) {
    nlohmann::json message = nlohmann::json::parse(seen, nullptr, false);
    ASSERT_TRUE(message.is_object()) << seen;
    EXPECT_NE(message.value("id", nlohmann::json()).dump(), *late_id) << seen;
  }
  EXPECT_EQ(service.titles(), (std::vector<std::string>{"late"}));
}

// The shell alone: its local page is admitted to a core command that a hosted page is refused.
TEST_F(E2e, ShellLocalPageMayCallCoreCommandsHostedPageMayNot) {
  server_->set_scenario("acl");
  server_->start();
  const std::string local_page = "velto-app://localhost/offline.html";
  // The badge goes out as the launcher entry's signal on the session bus.
  fs::path signals = dir_ / "signals.txt";
  std::unique_ptr<Program> monitor = record_launcher_entry(signals);
  Program local(home_, dir_ / "local.log", {local_page, APP_HOST, cert_path().string()},
                VELTO_E2E_SHELL_PROBE);
  auto answer = wait_for_report("local");
  ASSERT_TRUE(answer) << "the local page did not report:\n" << local.log();
  EXPECT_EQ(*answer, "resolved:\"Velto probe\"");

  // No notification service on this bus: the page gets an error and the program goes on.
  auto notified = wait_for_report("notify");
  ASSERT_TRUE(notified);
  EXPECT_EQ(notified->rfind("rejected:the notification was not shown: ", 0), 0u) << *notified;
  EXPECT_TRUE(local.running());

  EXPECT_TRUE(wait_until(10s,
                         [&] {
                           std::string seen = read_file(signals);
                           return seen.find("application://ai.morvanto.desktop.desktop") !=
                                      std::string::npos &&
                                  seen.find("int64 7") != std::string::npos &&
                                  seen.find("\"count-visible\"") != std::string::npos;
                         }))
      << "launcher entry signals seen:\n"
      << read_file(signals);
  monitor->kill_now();
  local.kill_now();

  Program hosted(home_, dir_ / "hosted.log", {dashboard_url(), APP_HOST, cert_path().string()},
                 VELTO_E2E_SHELL_PROBE);
  auto refused = wait_for_report("acl");
  ASSERT_TRUE(refused) << "the hosted page did not report:\n" << hosted.log();
  EXPECT_EQ(*refused, "rejected:Command plugin:window|title not allowed by ACL");
}

constexpr const char* CRASH_RELOAD_LINE =
    "web content process ended (crashed); loading the app again";

TEST_F(E2e, APageGoneAfterARedirectToALocalAddressIsLoadedAgain) {
  // Each load sends the top of the window or a frame to a local address by a server redirect: a
  // redirect to data: at the top leaves an empty page, one to file: ends the content process.
  // The fourth load redirects a frame to data:, which fails in the frame alone.
  server_->set_scenarios({"local-top:data", "local-frame:file", "local-top:file"},
                         "local-frame:data");
  server_->start();
  launch();
  const std::string id = wait_for_window();
  ASSERT_TRUE(wait_until(60s, [&] { return server_->reports("loaded").size() >= 4; }))
      << "the app was not loaded again: " << server_->reports("loaded").size() << " loads\n"
      << program_->log();
  settle(2s);  // nothing more happens
  const std::string log = program_->log();
  // The engine's own words for the failed load stand between the brackets.
  const std::string failed = "page load failed after the page was shown (";
  EXPECT_EQ(count_lines(log, failed), 1u) << log;
  const size_t at = log.find(failed);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with("); loading the app again")) << line;
  }
  EXPECT_EQ(count_lines(log, CRASH_RELOAD_LINE), 2u) << log;
  EXPECT_EQ(count_lines(log, "not loading the app again"), 0u) << log;
  EXPECT_EQ(server_->dashboard_loads(), 4u);
  EXPECT_EQ(server_->last_report("loaded").value_or(""), dashboard_url());
  EXPECT_TRUE(program_->running()) << program_->ended_how();
  EXPECT_EQ(window_title(id).value_or("<none>"), "Velto");
  keep_screenshot("loaded-again");
}

TEST_F(E2e, APageThatEndsTheWebProcessAtEveryLoadIsLoadedAgainOnlyThreeTimes) {
  open_window("local-frame:file");
  const std::string refused =
      "web content process ended (crashed); not loading the app again after 3 reloads within 60s";
  ASSERT_TRUE(wait_until(60s, [&] { return program_->log().find(refused) != std::string::npos; }))
      << program_->log();
  settle(3s);  // no further load: the window shows the stopped page
  EXPECT_EQ(count_lines(program_->log(), CRASH_RELOAD_LINE), 3u) << program_->log();
  EXPECT_EQ(count_lines(program_->log(), refused), 1u);
  EXPECT_EQ(server_->dashboard_loads(), 4u);
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

// A page that ends the web process at every load, past the reload budget: the window shows the
// stopped page instead of the page that is gone, and its button, Ctrl+R and the menu's Reload
// bring the app back, which here goes again and leaves the stopped page again.
TEST_F(E2e, PastTheReloadBudgetTheStoppedPageShowsAndLeadsBack) {
  const std::string id = open_window("local-frame:file");
  const std::string refused =
      "web content process ended (crashed); not loading the app again after 3 reloads within 60s";
  ASSERT_TRUE(wait_until(60s, [&] { return count_lines(program_->log(), refused) == 1; }))
      << program_->log();
  settle(2s);
  EXPECT_EQ(server_->dashboard_loads(), 4u);
  keep_screenshot("stopped-page");
  EXPECT_EQ(window_title(id).value_or("<none>"), "Velto");
  ASSERT_TRUE(run_tool({"xdotool", "windowfocus", "--sync", id}));
  // The page's one button, by the keyboard.
  ASSERT_TRUE(run_tool({"xdotool", "key", "--clearmodifiers", "Tab", "Return"}));
  EXPECT_TRUE(wait_until(15s, [&] { return count_lines(program_->log(), refused) == 2; }))
      << program_->log();
  EXPECT_EQ(server_->dashboard_loads(), 5u);
  settle(2s);
  ASSERT_TRUE(run_tool({"xdotool", "windowfocus", "--sync", id}));
  ASSERT_TRUE(run_tool({"xdotool", "key", "--clearmodifiers", "ctrl+r"}));
  EXPECT_TRUE(wait_until(15s, [&] { return count_lines(program_->log(), refused) == 3; }))
      << program_->log();
  EXPECT_EQ(server_->dashboard_loads(), 6u);
  settle(2s);
  // The menu's Reload: the menu bar's first menu opened, three menus to the right (View), its
  // first item.
  auto g = window_geometry(id);
  ASSERT_TRUE(g) << "the window has no geometry";
  ASSERT_TRUE(run_tool({"xdotool", "windowfocus", "--sync", id}));
  ASSERT_TRUE(run_tool({"xdotool", "mousemove", std::to_string(g->x + 20),
                        std::to_string(g->y + 10), "click", "1"}));
  settle(500ms);
  ASSERT_TRUE(run_tool({"xdotool", "key", "Right", "Right", "Right", "Down"}));
  keep_screenshot("view-menu");
  ASSERT_TRUE(run_tool({"xdotool", "key", "Return"}));
  EXPECT_TRUE(wait_until(15s, [&] { return count_lines(program_->log(), refused) == 4; }))
      << program_->log();
  EXPECT_EQ(server_->dashboard_loads(), 7u);
  EXPECT_EQ(count_lines(program_->log(), CRASH_RELOAD_LINE), 3u) << program_->log();
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

// Server redirects of frames to the shell's own page, to mailto: and to about:, and one of the
// top of the window to the shell's own page, are refused: nothing loads there, nothing is handed
// to another application, and the page keeps running. (From the https stand-in the engine refuses
// them before it asks the window's policy, which refuses them too.)
TEST_F(E2e, ServerRedirectsToLocalAndOtherSchemesAreRefusedInEveryFrame) {
  const std::string id = open_window("redirect-schemes");
  EXPECT_EQ(wait_for_report("still", 30s).value_or("<none>"), dashboard_url());
  settle(3s);  // the offline page, had it loaded anywhere, would have fetched the app
  EXPECT_TRUE(server_->saw_path("/redirect-local"));
  EXPECT_EQ(server_->dashboard_loads(), 1u);
  EXPECT_TRUE(home_.handoffs().empty());
  const std::string log = program_->log();
  EXPECT_EQ(count_lines(log, "web content process ended"), 0u) << log;
  EXPECT_EQ(count_lines(log, "page load failed"), 0u) << log;
  EXPECT_EQ(window_title(id).value_or("<none>"), "Velto");
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

// Frames of every kind a hostile page can make or embed try every way to the native side (see
// attack_pages.cpp). A frame of the application host on another port reaches nothing; data: and
// blob: frames are refused by the navigation rules and never load. A frame of the page's own
// origin (srcdoc, about:blank) is the page's own content: through the page it may do what the
// page may, and nothing of its own. Only the page's calls reach the desktop; the window keeps the
// page.
TEST_F(E2e, FramesOfEveryKindReachTheNativeSideOnlyAsTheirPageWould) {
  StandIn other_port(cert_path(), key_path(), "127.0.0.1", 444);
  other_port.start();
  const std::string id = open_window("attack-frames");

  const std::string blocked =
      R"({"api":"undefined","handler":"undefined","post":"blocked","parent":"blocked",)"
      R"("top":"blocked","replied":false})";
  const std::string through_the_page =
      R"({"api":"undefined","handler":"undefined","post":"blocked","parent":"reached",)"
      R"("top":"reached","replied":false})";
  struct Case {
    std::string kind;
    std::string report;  // "<none>": the frame never loaded
  };
  const Case cases[] = {
      {"port", blocked},  {"srcdoc", through_the_page}, {"blank", through_the_page},
      {"data", "<none>"}, {"blob", "<none>"},
  };
  for (const Case& c : cases) {
    // The frames that load report within seconds; the refused ones are given as long.
    EXPECT_EQ(wait_for_report("frame-" + c.kind, 10s).value_or("<none>"), c.report) << c.kind;
  }
  settle(2s);  // late hand-offs would show by now
  std::vector<std::string> handoffs = home_.handoffs();
  std::sort(handoffs.begin(), handoffs.end());
  EXPECT_EQ(handoffs, (std::vector<std::string>{
                          "https://frame-escape.example/blank/parent",
                          "https://frame-escape.example/blank/top",
                          "https://frame-escape.example/srcdoc/parent",
                          "https://frame-escape.example/srcdoc/top",
                      }));
  EXPECT_EQ(server_->last_report("alive").value_or("<none>"), dashboard_url());
  EXPECT_EQ(server_->dashboard_loads(), 1u);
  EXPECT_EQ(window_title(id).value_or("<none>"), "Velto");
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

// Server redirects from the application host to another origin go to the default browser, from
// a frame as from the top of the window, and the page stays; one to the same host loads in the
// window.
TEST_F(E2e, RedirectsToOtherOriginsGoToTheBrowserAndThePageStays) {
  const std::string id = open_window("attack-redirects");
  ASSERT_TRUE(wait_for_report("alive"));
  struct Step {
    std::string step;
    std::string handed_off;  // empty: nothing goes to the browser
    std::string page;        // the address the window then shows
  };
  const Step steps[] = {
      {"1", "https://outside.example/frame-landing", dashboard_url()},
      {"2", "https://outside.example/top-landing", dashboard_url()},
      {"3", "", dashboard_url() + "?redirected"},
  };
  for (const Step& s : steps) {
    server_->set_value("step", s.step);
    if (!s.handed_off.empty()) {
      EXPECT_TRUE(wait_until(10s, [&] { return handed_off(s.handed_off); })) << s.step;
    }
    settle(1500ms);
    EXPECT_TRUE(wait_until(10s, [&] { return server_->last_report("alive") == s.page; }))
        << s.step << ": " << server_->last_report("alive").value_or("<none>");
  }
  EXPECT_EQ(home_.handoffs(), (std::vector<std::string>{"https://outside.example/frame-landing",
                                                        "https://outside.example/top-landing"}));
  EXPECT_EQ(server_->dashboard_loads(), 2u);
  EXPECT_FALSE(server_->saw_path("/frame-landing"));
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

// A hosted page cannot read or frame the program's local pages; one it sends the window to (the
// offline page) brings the app back.
TEST_F(E2e, AHostedPageCannotReadOrFrameTheLocalPages) {
  const std::string id = open_window("attack-local");
  EXPECT_EQ(wait_for_report("fetch").value_or("<none>"), "failed");
  // The frame is left empty, as the page made it.
  EXPECT_EQ(wait_for_report("frame").value_or("<none>"),
            "same-origin:<html><head></head><body></body></html>");
  // Sent to the offline page, the window finds the host there and comes back to the app.
  server_->set_value("step", "1");
  EXPECT_TRUE(wait_until(20s, [&] { return server_->dashboard_loads() >= 2; }));
  settle(3s);
  const size_t loads = server_->dashboard_loads();
  settle(2s);
  EXPECT_EQ(server_->dashboard_loads(), loads) << "the window does not settle on the app";
  EXPECT_EQ(server_->last_report("alive").value_or("<none>"), dashboard_url());
  EXPECT_TRUE(home_.handoffs().empty());
  EXPECT_EQ(window_title(id).value_or("<none>"), "Velto");
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

// Messages a hosted page forges to the command bridge: the native handler is out of its reach,
// the key it names plays no part, a message without a numeric id is dropped, every other one gets
// exactly one reply; a plain call afterwards still works.
TEST_F(E2e, ForgedBridgeMessagesGetOneReplyOrNone) {
  const std::string id = open_window("attack-forged", {.title = "(.* - )?Velto"});
  auto forged = wait_for_report("forged", 60s);
  ASSERT_TRUE(forged) << "the page did not finish";
  nlohmann::json r = nlohmann::json::parse(*forged, nullptr, false);
  ASSERT_TRUE(r.is_object()) << *forged;
  EXPECT_EQ(r.value("handler", ""), "blocked");
  const std::map<std::string, std::string> expected = {
      {"2", "ok:true"},
      {"3", "error:Command plugin:window|title not allowed by ACL"},
      {"6", "error:malformed command call: no command name"},
      {"7",
       "error:invalid args `title` for command `set_window_title`: command set_window_title "
       "missing required key title"},
      {"8",
       "error:invalid args `title` for command `set_window_title`: invalid type: integer `8`, "
       "expected a string"},
      {"9", "error:malformed command call: the raw bytes are not base64"},
      {"10", "ok:null"},
      {"11", "error:Command plugin:event|emit not allowed by ACL"},
      {"14", "ok:true"},
      {"15", "error:malformed command call: the message is not valid JSON"},
  };
  using Replies = std::map<std::string, std::string>;
  const Replies replies = r.value("replies", nlohmann::json::object()).get<Replies>();
  EXPECT_EQ(replies, expected) << *forged;
  // Every one of the 10,000 texts that do not parse on the native side was answered.
  EXPECT_EQ(r.value("unparsable", 0), 10000) << *forged;
  // Only the three messages without a numeric id, and the one whose id follows a text that does
  // not parse, reach the bridge without an answer; the texts that are no message object never
  // leave the page.
  EXPECT_EQ(count_lines(program_->log(),
                        "command bridge: dropped a malformed message from window `main`"),
            4u)
      << program_->log();
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

// A response the view cannot show, and an attachment it could show, are saved as downloads where
// the application's handler puts them; each download ends with one report, a failed one as a
// failure.
TEST_F(E2e, ShellSavesUnshowableResponsesAndAttachmentsAsDownloads) {
  server_->start();
  const std::string base = https_url(APP_HOST);
  struct Case {
    std::string path;
    fs::path file;
    std::string content;
  };
  for (const Case& c :
       {Case{"/files/report.bin", "probe-report.bin", std::string("\x01\x02binary report\x00", 17)},
        Case{"/files/notes", "probe-notes.txt", "plain notes\n"}}) {
    SCOPED_TRACE(c.path);
    Program probe(home_, dir_ / (c.file.string() + ".log"),
                  {base + c.path, APP_HOST, cert_path().string()}, VELTO_E2E_SHELL_PROBE);
    fs::path saved = home_.root() / "Downloads" / c.file;
    // A start of its own each time: as long as the program's window may take.
    EXPECT_TRUE(wait_until(45s, [&] {
      return probe.log().find("download finished: ok " + saved.string()) != std::string::npos;
    })) << probe.log();
    EXPECT_EQ(read_file(saved), c.content);
    // No file manager on this bus: the folder is opened instead.
    EXPECT_TRUE(wait_until(10s, [&] {
      return handed_off(saved.parent_path().string());  // as a path or a file: URI
    })) << probe.log();
    settle(500ms);
    EXPECT_EQ(count_lines(probe.log(), "download finished:"), 1u) << probe.log();
    probe.kill_now();
  }

  Program broken(home_, dir_ / "broken.log",
                 {base + "/files/broken.bin", APP_HOST, cert_path().string()},
                 VELTO_E2E_SHELL_PROBE);
  EXPECT_TRUE(wait_until(45s, [&] {
    return broken.log().find("download finished: failed") != std::string::npos;
  })) << broken.log();
  settle(1s);
  EXPECT_EQ(count_lines(broken.log(), "download finished:"), 1u) << broken.log();
}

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

// "Check for Updates…" chosen from the menu bar; each answer comes as a dialog on the window.
TEST_F(E2e, ManualUpdateCheckIsAnsweredByDialogs) {
  script_updates(
      {{"manual", {{"error", "message"}, {"text", "Download request failed with status: 503"}}}});
  const std::string id = open_window("updates", {.exe = VELTO_E2E_SCRIPTED_PROGRAM});
  ASSERT_TRUE(wait_for_report("load"));

  choose_check_for_updates(id);
  answer_dialog("Couldn't check for updates", "Return");
  EXPECT_TRUE(wait_until(5s, [&] {
    return program_->log().find(
               "updater: manual check failed: Download request failed with status: 503") !=
           std::string::npos;
  })) << program_->log();

  // Once answered, the item works again.
  script_updates({{"manual", {{"outcome", "UpToDate"}}}});
  choose_check_for_updates(id);
  answer_dialog("Velto is up to date", "Escape");
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

// An update installed by a manual check: the page hears `update://ready`, the restart offer's
// "Restart Now" ends the program, and a new process opens with the same frame.
TEST_F(E2e, RestartOfferStartsANewProcessWithTheSameFrame) {
  script_updates({{"manual", {{"outcome", "Installed"}, {"version", NEXT_VERSION}}}});
  const std::string id = open_window("updates", {.exe = VELTO_E2E_SCRIPTED_PROGRAM});
  ASSERT_EQ(wait_for_report("listening").value_or(""), "yes");

  const Geometry frame{160, 120, 1000, 680};
  place_window(id, frame);

  choose_check_for_updates(id);
  ASSERT_TRUE(wait_until(
      15s, [&] { return find_window("Velto " + NEXT_VERSION + " is ready").has_value(); }))
      << "no restart offer\n"
      << program_->log();
  EXPECT_EQ(wait_for_report("update-ready").value_or(""), "{\"version\":\"" + NEXT_VERSION + "\"}");
  answer_dialog("Velto " + NEXT_VERSION + " is ready", "Return");
  ASSERT_TRUE(program_->wait_exit(20s)) << "Restart Now did not end the program";

  // The new process: not our child; found through its window.
  std::optional<std::string> again;
  ASSERT_TRUE(wait_until(45s, [&] {
    again = find_window("Velto");
    return again && count_reports("load") >= 2;
  })) << "no new process";
  auto pid_text = run_tool({"xdotool", "getwindowpid", *again});
  ASSERT_TRUE(pid_text);
  const pid_t pid = std::stoi(*pid_text);
  EXPECT_NE(pid, 0);
  EXPECT_TRUE(window_gets_frame(*again, frame));
  end_restarted(pid);
}

// ---- updates ---------------------------------------------------------------------------------

// The packaged VERSION bundle copied into a folder of the user's, as a user installs it.
fs::path install_for_user(const TempHome& home) {
  const fs::path app = home.root() / "Applications" / "Velto.app";
  copy_bundle(packaged_release(VERSION) / "Velto.app", app);
  return app;
}

fs::path executable_of(const fs::path& app) {
  return app / "Contents" / "MacOS" / "velto";
}

// The key id that minisign wrote into the public key's comment line.
std::string key_id(const std::string& name) {
  const std::string pub = read_file(fs::path(VELTO_E2E_KEYS) / (name + ".pub"));
  const std::string prefix = "untrusted comment: minisign public key ";
  if (!pub.starts_with(prefix)) return "?";
  return pub.substr(prefix.size(), pub.find('\n') - prefix.size());
}

bool requested_with_version(const StandIn& server, const std::string& version) {
  for (const auto& r : server.requests()) {
    if (r.path == "/dashboard" && r.user_agent.ends_with("VeltoMac/" + version)) return true;
  }
  return false;
}

// A file of the bundle that is signed and read after its executable.
constexpr const char* SIGNED_FILE = "Contents/Resources/ai.morvanto.desktop.desktop";

// Watches the folder of `app` and, as soon as a new bundle is moved in at its path, appends a
// byte to one of its signed files: someone changing the installed update before it is checked.
class TamperOnArrival {
 public:
  explicit TamperOnArrival(const fs::path& app) : app_(app) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) ::inotify_add_watch(fd_, app.parent_path().c_str(), IN_MOVED_TO);
    thread_ = std::thread([this] { watch(); });
  }
  ~TamperOnArrival() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool armed() const { return fd_ >= 0; }
  bool tampered() const { return tampered_; }

 private:
  void watch() {
    alignas(inotify_event) char buf[4096];
    while (!stop_ && !tampered_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        if (ev->len > 0 && app_.filename() == ev->name) {
          std::ofstream(app_ / SIGNED_FILE, std::ios::app) << "x";
          tampered_ = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

  fs::path app_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> tampered_{false};
  std::thread thread_;
};

// VERSION run from the user's folder finds NEXT_VERSION with "Check for Updates…": it is
// downloaded, verified and installed in place of the running bundle, "Restart Now" ends the
// program, and NEXT_VERSION starts from the same path with the frame the window had.
TEST_F(E2e, UpdateFromTheMenuInstallsInPlaceAndRestartsIntoTheNewVersion) {
  const fs::path app = install_for_user(home_);
  server_->set_answer(FEED_PATH, {200, read_file(packaged_release(NEXT_VERSION) / "release.json"),
                                  "application/json"});
  server_->set_answer(ARCHIVE_PATH,
                      {200, read_file(packaged_release(NEXT_VERSION) / "Velto.app.tar.gz")});
  const std::string id = open_window("updates", {.exe = executable_of(app).string()});
  ASSERT_TRUE(wait_for_report("load"));
  EXPECT_TRUE(requested_with_version(*server_, VERSION));

  const Geometry frame{140, 110, 980, 660};
  place_window(id, frame);

  choose_check_for_updates(id);
  ASSERT_TRUE(wait_until(
      90s, [&] { return find_window("Velto " + NEXT_VERSION + " is ready").has_value(); }))
      << "no restart offer\n"
      << program_->log();
  // Downloaded once, as an archive; installed where VERSION was, with nothing left beside it.
  EXPECT_EQ(server_->answered(ARCHIVE_PATH), 1u);
  for (const auto& r : server_->requests()) {
    if (r.path == ARCHIVE_PATH) {
      EXPECT_EQ(r.accept, "application/octet-stream");
    }
  }
  EXPECT_NE(read_file(app / "Contents/Info.plist").find("<string>" + NEXT_VERSION + "</string>"),
            std::string::npos);
  EXPECT_EQ(folder_names(app.parent_path()), std::vector<std::string>{"Velto.app"});
  EXPECT_EQ(program_->log().find("updater: " + NEXT_VERSION), std::string::npos) << program_->log();

  answer_dialog("Velto " + NEXT_VERSION + " is ready", "Return");
  ASSERT_TRUE(program_->wait_exit(20s)) << "Restart Now did not end the program";

  // The new process is not our child: found by the version it announces and by its window.
  ASSERT_TRUE(wait_until(45s, [&] { return requested_with_version(*server_, NEXT_VERSION); }))
      << NEXT_VERSION + " did not start";
  std::optional<std::string> again;
  ASSERT_TRUE(wait_until(45s, [&] { return (again = find_window("Velto")).has_value(); }));
  auto pid_text = run_tool({"xdotool", "getwindowpid", *again});
  ASSERT_TRUE(pid_text);
  const pid_t pid = std::stoi(*pid_text);
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec), executable_of(app));
  EXPECT_TRUE(window_gets_frame(*again, frame));
  end_restarted(pid);
}

struct RefusedUpdate {
  std::string name;
  MadeRelease release;
  Answer archive_answer;  // every download of the archive gets this answer
  int checks;             // manual checks, each answered by the same dialog and line
  std::string title;
  std::string line;
};

// One program start, many refused updates, each from "Check for Updates…": each ends with its
// dialog and its line, and the running bundle is left exactly as it was. Last, an update changed
// on the disk right after its installation fails its check in place and is removed.
TEST_F(E2e, RefusedUpdatesEndWithTheirMessageAndLeaveTheRunningBundleAlone) {
  const fs::path app = install_for_user(home_);
  // Until the first routine check (45 s after the start) has asked, the feed offers nothing
  // newer; then every check of this case is a manual one.
  server_->set_answer(
      FEED_PATH, {200, read_file(packaged_release(VERSION) / "release.json"), "application/json"});
  const std::string id = open_window("updates", {.exe = executable_of(app).string()});

  // The releases, made while the program starts.
  ReleaseMaker maker(dir_ / "releases");
  const fs::path packaged = packaged_release(NEXT_VERSION);
  const MadeRelease good{read_file(packaged / "Velto.app.tar.gz"),
                         read_file(packaged / "release.json")};
  MadeRelease tampered = good;
  tampered.archive[tampered.archive.size() / 2] ^= 0x01;
  auto good_archive_copy = [&](const std::string& name) {
    const fs::path to = dir_ / "releases" / name / "Velto.app.tar.gz";
    fs::create_directories(to.parent_path());
    fs::copy_file(packaged / "Velto.app.tar.gz", to, fs::copy_options::overwrite_existing);
    return to;
  };
  const MadeRelease other_key =
      maker.release(good_archive_copy("other-key"), "other", NEXT_VERSION, NEXT_VERSION);
  const MadeRelease other_version =
      maker.release(good_archive_copy("other-version"), "update", NEXT_VERSION, LATER_VERSION);
  fs::path changed = maker.copy_of_next("manifest-other-key");
  maker.sign_manifest(changed, "other");
  const MadeRelease manifest_other_key =
      maker.release(maker.pack(changed), "update", NEXT_VERSION, NEXT_VERSION);
  changed = maker.copy_of_next("file-changed");
  ASSERT_TRUE(fs::is_regular_file(changed / SIGNED_FILE));
  std::ofstream(changed / SIGNED_FILE, std::ios::app) << "x";
  const MadeRelease file_changed =
      maker.release(maker.pack(changed), "update", NEXT_VERSION, NEXT_VERSION);
  changed = maker.copy_of_next("link");
  fs::create_symlink("../../../../../../../etc", changed / "Contents/Resources/etc");
  const MadeRelease with_link =
      maker.release(maker.pack(changed), "update", NEXT_VERSION, NEXT_VERSION);

  const std::string installing = "updater: installing " + NEXT_VERSION + " failed: ";
  const std::string not_installed = "updater: " + NEXT_VERSION + " was not installed: ";
  const std::vector<RefusedUpdate> cases = {
      {"archive changed after signing",
       tampered,
       {200, tampered.archive},
       1,
       "Couldn't install Velto " + NEXT_VERSION,
       installing + "the update's signature is not valid: the signature does not match the data"},
      {"archive signed by another key",
       other_key,
       {200, other_key.archive},
       1,
       "Couldn't install Velto " + NEXT_VERSION,
       installing + "the update's signature is not valid: it was signed with another key (key id " +
           key_id("other") + ", expected " + key_id("update") + ")"},
      {"signature names another version",
       other_version,
       {200, other_version.archive},
       1,
       "Couldn't install Velto " + NEXT_VERSION,
       installing + "the update's signature is for version " + LATER_VERSION + ", not " +
           NEXT_VERSION},
      {"code signature made with another key",
       manifest_other_key,
       {200, manifest_other_key.archive},
       1,
       "Velto " + NEXT_VERSION + " was not installed",
       not_installed +
           "the update is not a Velto release: the code signature is not valid: it was signed "
           "with another key (key id " +
           key_id("other") + ", expected " + key_id("codesign") + ")"},
      {"file changed after the code signature",
       file_changed,
       {200, file_changed.archive},
       1,
       "Velto " + NEXT_VERSION + " was not installed",
       not_installed +
           "the update is not a Velto release: Contents/Resources/ai.morvanto.desktop.desktop "
           "was changed after signing"},
      {"archive with a link",
       with_link,
       {200, with_link.archive},
       1,
       "Velto " + NEXT_VERSION + " was not installed",
       not_installed + "the update could not be opened for its signature check: the archive "
                       "holds something other than files and folders"},
      {"archive not found",
       good,
       {404, "not here", "text/plain"},
       1,
       "Velto " + NEXT_VERSION + " isn't available",
       "updater: " + NEXT_VERSION + " is not available on the store; waiting for the next release"},
      // A manual check starts the count of dropped downloads afresh: each of three is reported
      // as a failed check, none as a download that kept dropping.
      {"archive answered 503 three times",
       good,
       {503, "busy", "text/plain"},
       3,
       "Couldn't check for updates",
       "updater: manual check failed: Download request failed with status: 503 Service "
       "Unavailable"},
  };

  ASSERT_TRUE(wait_until(60s, [&] { return server_->answered(FEED_PATH) >= 1; }))
      << "no routine check";
  settle(1s);  // the routine check ends (nothing newer)
  const std::string before = folder_fingerprint(app);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_answer(FEED_PATH, {200, c.release.document, "application/json"});
    server_->set_answer(ARCHIVE_PATH, c.archive_answer);
    for (int n = 0; n < c.checks; ++n) {
      choose_check_for_updates(id);
      answer_dialog(c.title, "Return");
    }
    EXPECT_EQ(server_->answered(ARCHIVE_PATH), static_cast<size_t>(c.checks));
    EXPECT_TRUE(wait_until(
        5s, [&] { return count_lines(program_->log(), c.line) == static_cast<size_t>(c.checks); }))
        << "expected " << c.checks << " x " << c.line << "\n"
        << program_->log();
    EXPECT_EQ(folder_fingerprint(app), before);
    EXPECT_EQ(folder_names(app.parent_path()), std::vector<std::string>{"Velto.app"});
  }
  EXPECT_EQ(program_->log().find("times: "), std::string::npos) << program_->log();

  // The genuine release, changed on the disk the moment it is in place: refused there, removed.
  {
    TamperOnArrival tamper(app);
    ASSERT_TRUE(tamper.armed());
    server_->set_answer(FEED_PATH, {200, good.document, "application/json"});
    server_->set_answer(ARCHIVE_PATH, {200, good.archive});
    choose_check_for_updates(id);
    answer_dialog("Velto " + NEXT_VERSION + " was not installed", "Return");
    EXPECT_TRUE(tamper.tampered());
  }
  EXPECT_EQ(
      count_lines(program_->log(),
                  "updater: " + NEXT_VERSION +
                      " failed its check where it was installed (removed: true): "
                      "the update is not a Velto release: "
                      "Contents/Resources/ai.morvanto.desktop.desktop was changed after signing"),
      1u)
      << program_->log();
  EXPECT_FALSE(fs::exists(app));
  EXPECT_EQ(folder_names(app.parent_path()), std::vector<std::string>{});
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

}  // namespace
}  // namespace velto::e2e
