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
  HeadlessBackendTest() : harness(test_context()) {
    Builder builder;
    builder.setup([](AppHandle app) -> Status {
      return app.build_webview_window(main_window_spec()).ok() ? Status{} : err("no window");
    });
    EXPECT_TRUE(harness.build(std::move(builder)).ok());
    harness.start();
  }
  HeadlessBackend& backend() { return harness.backend(); }
  HeadlessHarness harness;
};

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
  harness.pump();
  EXPECT_EQ(answers, (std::vector<std::string>{"first:no", "second:yes"}));
  auto dialogs = backend().dialogs();
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[0].spec.cancel_label, "Later");
  EXPECT_FALSE(dialogs[2].answer.has_value());
  backend().answer_dialog(2, true);
  backend().answer_dialog(2, false);  // a dialog is answered once
  EXPECT_EQ(answers.back(), "third:yes");
  EXPECT_EQ(answers.size(), 3u);
}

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
  HeadlessWindow* w = backend().window("main");
  EXPECT_EQ(w->url, "https://app.example.test/chat");
  EXPECT_EQ(w->zoom, 1.1);
  EXPECT_EQ(backend().dock_badge(), std::nullopt);
  EXPECT_TRUE(w->focused);

  // Scripted answers of the queries.
  w->theme = Theme::Dark;
  w->maximized = true;
  backend().set_primary_monitor(Monitor{"eDP-1", {0, 0}, {2560, 1600}, 2.0});
  EXPECT_EQ(*window.theme(), Theme::Dark);
  EXPECT_TRUE(*window.is_maximized());
  EXPECT_EQ((*harness.app().primary_monitor())->name, "eDP-1");
  backend().fail("primary_monitor", "no display");
  EXPECT_FALSE(harness.app().primary_monitor().ok());
  backend().fail("primary_monitor", std::nullopt);
  EXPECT_TRUE(harness.app().primary_monitor().ok());
}

}  // namespace
}  // namespace velto::shell
