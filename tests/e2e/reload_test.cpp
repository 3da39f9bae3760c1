// A page that is gone (its web process ended, its load failed after it was shown) is loaded
// again within a budget; past it the stopped page shows and leads back.
#include "e2e_fixture.h"

namespace velto::e2e {
namespace {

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
  ASSERT_NO_FATAL_FAILURE(open_menu_bar(id));
  ASSERT_TRUE(run_tool({"xdotool", "key", "Right", "Right", "Right", "Down"}));
  keep_screenshot("view-menu");
  ASSERT_TRUE(run_tool({"xdotool", "key", "Return"}));
  EXPECT_TRUE(wait_until(15s, [&] { return count_lines(program_->log(), refused) == 4; }))
      << program_->log();
  EXPECT_EQ(server_->dashboard_loads(), 7u);
  EXPECT_EQ(count_lines(program_->log(), CRASH_RELOAD_LINE), 3u) << program_->log();
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

}  // namespace
}  // namespace velto::e2e
