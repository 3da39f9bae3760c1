/*
 * Tests drive the headless backend through a harness whose setup builds the hidden "main" window,
 * then check what the backend records and how it answers. Dialog callbacks run only when the
 * harness is pumped or the test answers a dialog by index. Scripted dialog answers are used in the
 * order the dialogs are shown. An operation named to fail returns errors until its failure is
 * cleared with nullopt. Every action lands in one ordered log, and messages, menu items, the badge
 * and relaunch arguments are read from it as views.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/headless/headless_backend.h"
#include "shell_fixture.h"

namespace velto::shell {
namespace {

using testing::main_window_spec;
using testing::test_context;

class HeadlessBackendTest : public ::testing::Test {
 protected:
  // The app is built before each test. A failed build is only an EXPECT, so the test body still
  // runs.
  HeadlessBackendTest() : harness(test_context()) {
    Builder builder;
    builder.setup([](AppHandle app) -> Status {
      // Setup returns "no window" when the main window can't be built, which makes harness.build
      // fail.
      return app.build_webview_window(main_window_spec()).ok() ? Status{} : err("no window");
    });
    EXPECT_TRUE(harness.build(std::move(builder)).ok());
    harness.start();
  }
  HeadlessBackend& backend() { return harness.backend(); }
  HeadlessHarness harness;
};

// Two scripted answers meet three dialogs: the first gets false and the second true. The third has
// no script and stays open until answer_dialog.
TEST_F(HeadlessBackendTest, DialogsTakeScriptedAnswersInOrderOrWaitForTheTest) {
  std::vector<std::string> answers;
  auto ask = [&](std::string title) {
    backend().show_message_dialog(
        MessageDialogSpec{title, "text", "Restart Now", "Later"}, nullptr,
        [&answers, title](bool accept) { answers.push_back(title + (accept ? ":yes" : ":no")); });
  };
  backend().script_dialog_answer(false);
  backend().script_dialog_answer(true);
  ask("first");
  ask("second");
  ask("third");
  EXPECT_TRUE(answers.empty());  // answered later, as a user would
  // pump delivers the two scripted answers; the unscripted third dialog stays pending.
  harness.pump();
  EXPECT_EQ(answers, (std::vector<std::string>{"first:no", "second:yes"}));
  auto dialogs = backend().dialogs();
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[0].spec.cancel_label, "Later");
  // Entry 2 is the unanswered dialog, so its answer is still nullopt.
  EXPECT_FALSE(dialogs[2].answer.has_value());
  backend().answer_dialog(2, true);
  // The repeat on index 2 is ignored: answers stays at three entries and ends with "third:yes".
  backend().answer_dialog(2, false);  // a dialog is answered once
  EXPECT_EQ(answers.back(), "third:yes");
  EXPECT_EQ(answers.size(), 3u);
}

// Calls before fail() succeed and are recorded. After fail(op, text), calls of that op return text
// as their error and are left out of the recorded lists, as the final checks show.
TEST_F(HeadlessBackendTest, HandOffsAreRecordedOrFailAsScripted) {
  ASSERT_TRUE(backend().open_url("https://example.com/").ok());
  backend().fail("open_url", "no handler for mailto");
  Status failed = backend().open_url("mailto:a@b.c");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "no handler for mailto");
  ASSERT_TRUE(backend().reveal_item_in_dir("/downloads/a.pdf").ok());
  ASSERT_TRUE(backend().show_notification("Velto 1.0 is ready", "Restart to update").ok());
  backend().fail("show_notification", "no notification service");
  EXPECT_FALSE(backend().show_notification("t", "b").ok());
  EXPECT_EQ(backend().opened_urls(), (std::vector<std::string>{"https://example.com/"}));
  EXPECT_EQ(backend().revealed(), (std::vector<std::filesystem::path>{"/downloads/a.pdf"}));
  ASSERT_EQ(backend().notifications().size(), 1u);
  EXPECT_EQ(backend().notifications()[0].first, "Velto 1.0 is ready");
}

TEST_F(HeadlessBackendTest, WindowMessagesChangeTheWindowAndAreLoggedInOrder) {
  // The dereference relies on the fixture's setup having created "main".
  Window window = *harness.app().get_window("main");
  ASSERT_TRUE(window.navigate(testing::url("https://app.example.test/chat")).ok());
  ASSERT_TRUE(window.set_zoom(1.1).ok());
  ASSERT_TRUE(window.set_dock_badge(7).ok());
  ASSERT_TRUE(window.set_dock_badge(std::nullopt).ok());
  ASSERT_TRUE(window.set_background_color(Rgba{10, 10, 10, 255}).ok());
  ASSERT_TRUE(window.unminimize().ok());
  ASSERT_TRUE(window.set_focus().ok());
  harness.pump();
  auto messages = backend().messages();
  ASSERT_GE(messages.size(), 1u);
  // The first message is the window creation from setup, and the rest follow the calls in order.
  // Values are strings: the badge has an empty window label and "none" for nullopt, and the color
  // is "r,g,b,a".
  EXPECT_EQ(messages.front().op, "create_window");
  EXPECT_EQ(std::vector<HeadlessMessage>(messages.begin() + 1, messages.end()),
            (std::vector<HeadlessMessage>{
                {"navigate", "main", "https://app.example.test/chat"},
                {"set_zoom", "main", "1.1"},
                {"set_dock_badge", "", "7"},
                {"set_dock_badge", "", "none"},
                {"set_background_color", "main", "10,10,10,255"},
                {"unminimize", "main", ""},
                {"set_focus", "main", ""},
            }));
  // The headless window holds the state the messages set: the last URL, the zoom and focus. The
  // badge belongs to the backend and was cleared by the nullopt.
  HeadlessWindow* w = backend().window("main");
  EXPECT_EQ(w->url, "https://app.example.test/chat");
  EXPECT_EQ(w->zoom, 1.1);
  EXPECT_EQ(backend().dock_badge(), std::nullopt);
  EXPECT_TRUE(w->focused);

  // Scripted answers of the queries.
  w->theme = Theme::Dark;
  w->maximized = true;
  // The primary monitor is scripted on the backend itself, not on a window.
  backend().set_primary_monitor(Monitor{"eDP-1", {0, 0}, {2560, 1600}, 2.0});
  EXPECT_EQ(*window.theme(), Theme::Dark);
  EXPECT_TRUE(*window.is_maximized());
  EXPECT_EQ((*harness.app().primary_monitor())->name, "eDP-1");
  backend().fail("primary_monitor", "no display");
  EXPECT_FALSE(harness.app().primary_monitor().ok());
  // Failing with nullopt clears the scripted failure, so the next query succeeds again.
  backend().fail("primary_monitor", std::nullopt);
  EXPECT_TRUE(harness.app().primary_monitor().ok());
}

// One log in the order things happened; clearing the messages leaves the rest of it, and what the
// views read from it (the badge now, the bar's items with their changes).
TEST_F(HeadlessBackendTest, OneLogHoldsEverythingInOrderAndClearingMessagesKeepsTheRest) {
  // Two items start as "check" enabled and "restart" disabled; the calls below edit them by id.
  MenuModel bar;
  bar.submenus.push_back({"Velto",
                          {MenuModelItem{"check", "Check for Updates…", true, {}},
                           MenuModelItem{"restart", "Restart to Update", false, {}}}});
  ASSERT_TRUE(backend().set_dock_badge(3).ok());
  ASSERT_TRUE(backend().set_menu(bar).ok());
  ASSERT_TRUE(backend().set_menu_item_enabled("restart", true).ok());
  ASSERT_TRUE(backend().set_menu_item_text("check", "Checking…").ok());
  // Setting text on an unknown id still returns ok, and menu_items afterwards holds only the two
  // real items.
  ASSERT_TRUE(backend().set_menu_item_text("no-such-item", "x").ok());
  ASSERT_TRUE(backend().show_notification("Velto 1.0 is ready", "Restart to update").ok());
  ASSERT_TRUE(backend().open_url("https://example.com/").ok());
  ASSERT_TRUE(backend().relaunch({"--minimized"}).ok());

  // The log is copied before clear_messages so its size can be compared after the clear.
  const std::vector<HeadlessEntry> log = backend().log();
  std::vector<size_t> kinds;
  for (const HeadlessEntry& entry : log) kinds.push_back(entry.index());
  // kind maps a sample of each entry type to its variant index, so the expected sequence reads as
  // entry types, starting with the window spec from setup.
  auto kind = [](auto entry) { return HeadlessEntry(std::move(entry)).index(); };
  const size_t message = kind(HeadlessMessage{});
  EXPECT_EQ(kinds,
            (std::vector<size_t>{kind(BackendWindowSpec{}), message, message, kind(MenuModel{}),
                                 message, message, message, message, kind(HeadlessNotification{}),
                                 kind(HeadlessOpenedUrl{}), kind(HeadlessRelaunch{})}));

  // Only the messages are cleared. The log keeps every entry, and the badge, menu items and
  // relaunch arguments read from it keep their values.
  backend().clear_messages();
  EXPECT_TRUE(backend().messages().empty());
  EXPECT_EQ(backend().log().size(), log.size());
  EXPECT_EQ(backend().dock_badge(), 3);
  const std::map<std::string, MenuModelItem> items = backend().menu_items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items.at("check").text, "Checking…");
  // check keeps the enabled flag from the model. restart became enabled through
  // set_menu_item_enabled.
  EXPECT_TRUE(items.at("check").enabled);
  EXPECT_EQ(items.at("restart").text, "Restart to Update");
  EXPECT_TRUE(items.at("restart").enabled);
  EXPECT_EQ(backend().relaunch_arguments(),
            (std::vector<std::vector<std::string>>{{"--minimized"}}));
  EXPECT_EQ(backend().entries<HeadlessNotification>().size(), 1u);

  ASSERT_TRUE(backend().set_dock_badge(std::nullopt).ok());
  // After the clear, messages hold only what came later: here the single badge change.
  EXPECT_EQ(backend().messages(), (std::vector<HeadlessMessage>{{"set_dock_badge", "", "none"}}));
  EXPECT_EQ(backend().dock_badge(), std::nullopt);
}

}  // namespace
}  // namespace velto::shell
