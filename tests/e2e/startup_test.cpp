// Start-up and offline: the window, its title, icon and user agent, the desktop's colour scheme,
// a start with the host unreachable, the frame kept across a quit, a deep link from a second
// launch.
#include "e2e_fixture.h"
#include "settings_portal.h"

namespace velto::e2e {
namespace {

const std::string EXPECTED_UA =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "VeltoShell/1.0 (desktop) VeltoStore/dmg VeltoMac/" +
    VERSION;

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

// A copy of the program without the web process extension beside it (a broken installation):
// the page still loads and shows, and the program says what is missing and what that costs.
TEST_F(E2e, WithoutItsWebProcessExtensionTheProgramShowsThePageAndSaysWhy) {
  const fs::path lone = dir_ / "lone" / "velto";
  fs::create_directories(lone.parent_path());
  fs::copy_file(VELTO_E2E_PROGRAM, lone);
  open_window("plain", {.exe = lone.string()});
  EXPECT_TRUE(wait_for_report("loaded")) << "the start page did not load";
  const std::string line = "the page bridge's web process extension is missing (" +
                           (lone.parent_path() / "web-extensions/velto-web-extension.so").string() +
                           "): page commands will get no answer, pages no events, and download "
                           "links only what the navigation policy allows";
  EXPECT_NE(program_->log().find(line), std::string::npos) << program_->log();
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

  const Geometry frame{160, 120, 1000, 680};
  ASSERT_NO_FATAL_FAILURE(place_window(id, frame));

  // The session asks the program to quit.
  program_->terminate();
  ASSERT_TRUE(program_->wait_exit(15s)) << "the program did not quit";
  fs::path frame_file = home_.data_home() / "ai.morvanto.desktop" / "window-frame.json";
  ASSERT_TRUE(fs::exists(frame_file)) << "no frame file at " << frame_file;

  launch();
  const std::string again = wait_for_window();
  EXPECT_TRUE(window_gets_frame(again, frame)) << "; frame file: " << read_file(frame_file);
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
  // The page reports its two takes in two requests, which may arrive in either order.
  auto first_take = wait_for_report("take-1");
  ASSERT_TRUE(first_take);
  EXPECT_EQ(*first_take, R"(resolved:["velto://open/inbox?id=7"])");
  auto second_take = wait_for_report("take-2");
  ASSERT_TRUE(second_take);
  EXPECT_EQ(*second_take, "resolved:[]");
  EXPECT_TRUE(wait_until(10s, [&] { return find_window("Velto") == id; }))
      << "the window did not come to the front";
  EXPECT_TRUE(program_->running());
  EXPECT_EQ(server_->reports("deeplink").size(), 1u);
}

}  // namespace
}  // namespace velto::e2e
