// The application menu: the bar exactly as it is shown, and what each of the application's own
// items does (zoom, reload, navigation, the manual check, the restart).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/menu.h"
#include "lib/run.h"
#include "lib/states.h"
#include "lib_fixture.h"
#include "scripted_update_run.h"
#include "updater/state.h"

namespace velto::lib {
namespace {

using shell::MenuModel;
using shell::MenuModelItem;
using shell::MenuModelSubmenu;
using shell::Separator;
using shell::StandardItem;
using test::Lines;
using test::Messages;

shell::Accelerator accel(const char* text) {
  Result<shell::Accelerator> parsed = shell::parse_accelerator(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : shell::Accelerator{};
}

// The whole application on the headless backend, with a scripted update run. Its start address
// is not written canonically, so that of the launch threads only the show fallback runs.
class AppMenu : public ::testing::Test {
 protected:
  AppMenu() {
    test::clock();
    Settings hosts = test::policy_settings();
    hosts.prod_url = "https://APP.velto.test/dashboard";
    h_.emplace(test::make_context(hosts));
  }
  ~AppMenu() override {
    if (!h_->loop_ended() && h_->backend().window("main")) {
      h_->load_page("main", test::url("https://app.velto.test/dashboard"));
    }
    test::finish_sleeping_threads(*h_);
  }
  void start() {
    ASSERT_TRUE(h_->build(make_builder(script_.run())).ok());
    h_->start(handle_run_event);
    ASSERT_FALSE(h_->setup_error()) << *h_->setup_error();
    h_->pump();
    h_->backend().clear_messages();
  }
  Messages choose(const std::string& id) {
    h_->backend().clear_messages();
    h_->menu_choice(id);
    h_->pump();
    return h_->backend().messages();
  }
  double zoom() { return *h_->app().try_state<ZoomState>()->zoom.lock(); }

  test::LogCapture log_;
  updater::testing::ScriptedRun script_;
  std::optional<shell::HeadlessHarness> h_;
};

TEST_F(AppMenu, TheBarHasItsFiveSubmenusExactly) {
  start();
  const MenuModel expected{{
      MenuModelSubmenu{
          "Velto",
          {StandardItem::About, Separator{},
           MenuModelItem{"settings", "Settings…", true, accel("CmdOrCtrl+,")}, Separator{},
           MenuModelItem{"check-for-updates", "Check for Updates…", true, {}},
           MenuModelItem{"restart-to-update", "Restart to Update", false, {}}, Separator{},
           StandardItem::Services, Separator{}, StandardItem::Hide, StandardItem::HideOthers,
           StandardItem::ShowAll, Separator{}, StandardItem::Quit}},
      MenuModelSubmenu{"File",
                       {MenuModelItem{"new-chat", "New Chat", true, accel("CmdOrCtrl+N")},
                        Separator{}, StandardItem::CloseWindow}},
      MenuModelSubmenu{"Edit",
                       {StandardItem::Undo, StandardItem::Redo, Separator{}, StandardItem::Cut,
                        StandardItem::Copy, StandardItem::Paste, StandardItem::SelectAll}},
      MenuModelSubmenu{
          "View",
          {MenuModelItem{"reload", "Reload", true, accel("CmdOrCtrl+R")},
           MenuModelItem{"force-reload", "Force Reload", true, accel("CmdOrCtrl+Shift+R")},
           Separator{}, MenuModelItem{"zoom-in", "Zoom In", true, accel("CmdOrCtrl+=")},
           MenuModelItem{"zoom-out", "Zoom Out", true, accel("CmdOrCtrl+-")},
           MenuModelItem{"zoom-reset", "Actual Size", true, accel("CmdOrCtrl+0")}, Separator{},
           StandardItem::Fullscreen}},
      MenuModelSubmenu{"Window", {StandardItem::Minimize, StandardItem::Zoom}},
  }};
  const std::vector<MenuModel> menus = h_->backend().menus();
  ASSERT_EQ(menus.size(), 1u);
  ASSERT_EQ(menus[0].submenus.size(), expected.submenus.size());
  for (size_t i = 0; i < expected.submenus.size(); ++i) {
    SCOPED_TRACE(expected.submenus[i].title);
    EXPECT_TRUE(menus[0].submenus[i] == expected.submenus[i]);
  }
  // "…" is the single character U+2026.
  EXPECT_EQ(std::string("Check for Updates…"), "Check for Updates\xE2\x80\xA6");
  EXPECT_EQ(std::string("Settings…"), "Settings\xE2\x80\xA6");
  // The updater's state holds the very items of the bar.
  updater::UpdaterState* state = *updater::updater_state(h_->app());
  EXPECT_EQ(state->check_item.id(), "check-for-updates");
  EXPECT_EQ(state->restart_item.id(), "restart-to-update");
}

// Seven steps in from 1.0 give 1.9487171000000014 and the eighth 2.0; seven out give
// 0.5131581182307065 and the eighth 0.5; out from 2.0 gives 1.8181818181818181. Every step
// sets the zoom, also at a bound.
TEST_F(AppMenu, ZoomStepsByTenPercentBetweenHalfAndDouble) {
  start();
  std::vector<double> seen;
  for (int i = 0; i < 9; ++i) {
    const Messages m = choose("zoom-in");
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].op, "set_zoom");
    seen.push_back(zoom());
    EXPECT_EQ(h_->backend().window("main")->zoom, zoom());
  }
  EXPECT_EQ(seen[6], 1.9487171000000014);
  EXPECT_EQ(seen[7], 2.0);
  EXPECT_EQ(seen[8], 2.0);
  choose("zoom-out");
  EXPECT_EQ(zoom(), 1.8181818181818181);
  choose("zoom-reset");
  EXPECT_EQ(zoom(), 1.0);
  EXPECT_EQ(h_->backend().window("main")->zoom, 1.0);
  seen.clear();
  for (int i = 0; i < 9; ++i) {
    choose("zoom-out");
    seen.push_back(zoom());
  }
  EXPECT_EQ(seen[6], 0.5131581182307065);
  EXPECT_EQ(seen[7], 0.5);
  EXPECT_EQ(seen[8], 0.5);
  const Messages reset = choose("zoom-reset");
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_EQ(h_->backend().window("main")->zoom, 1.0);
  EXPECT_TRUE(log_.lines().empty());
}

TEST(Zoom, StepsAreTheirArithmetic) {
  EXPECT_EQ(zoom_in_step(1.0), 1.1);
  EXPECT_EQ(zoom_in_step(1.1), 1.2100000000000002);
  EXPECT_EQ(zoom_out_step(2.0), 1.8181818181818181);
  EXPECT_EQ(zoom_reset_step(1.7), 1.0);
}

// A zoom that cannot reach the web view keeps the new factor and writes it with two decimals.
TEST_F(AppMenu, AFailedZoomKeepsTheFactorAndSaysSo) {
  start();
  choose("zoom-in");
  choose("zoom-in");
  EXPECT_EQ(zoom(), 1.2100000000000002);
  h_->load_page("main", test::url("https://app.velto.test/dashboard"));
  test::finish_sleeping_threads(*h_);
  shell::AppHandle app = h_->app();
  ASSERT_EQ(h_->exit(), 0);
  const MenuHandlerState state{"https://app.velto.test",
                               test::url("https://app.velto.test/dashboard"), script_.run()};
  on_menu_event(app, state, "zoom-in");
  EXPECT_EQ(zoom(), 1.3310000000000004);
  EXPECT_EQ(
      log_.lines(),
      Lines{"set_zoom(1.33) failed: failed to post to the event loop: the event loop has ended"});
}

TEST_F(AppMenu, ReloadForceReloadAndTheAppPages) {
  start();
  EXPECT_EQ(choose("reload"), (Messages{{"reload", "main", ""}}));
  EXPECT_EQ(choose("force-reload"),
            (Messages{{"navigate", "main", "https://app.velto.test/dashboard"},
                      {"show", "main", ""},
                      {"set_focus", "main", ""}}));
  EXPECT_EQ(choose("new-chat"), (Messages{{"navigate", "main", "https://app.velto.test/chat"},
                                          {"show", "main", ""},
                                          {"set_focus", "main", ""}}));
  EXPECT_EQ(choose("settings"), (Messages{{"navigate", "main", "https://app.velto.test/settings"},
                                          {"show", "main", ""},
                                          {"set_focus", "main", ""}}));
  // The standard items' ids and ids that only look like the application's do nothing.
  for (const char* id : {"about", "quit", "close-window", "copy", "Reload", "zoom-in ", ""}) {
    EXPECT_TRUE(choose(id).empty()) << id;
  }
  EXPECT_TRUE(log_.lines().empty());
}

// Without the main window the page items do nothing; the zoom items still change the factor.
TEST(MenuHandler, WithoutTheMainWindow) {
  test::clock();
  shell::HeadlessHarness h(test::make_context());
  shell::Builder builder;
  builder.setup([](shell::AppHandle app) {
    app.manage(ZoomState{});
    return Status{};
  });
  ASSERT_TRUE(h.build(std::move(builder)).ok());
  h.start();
  updater::testing::ScriptedRun script;
  const MenuHandlerState state{"https://app.velto.test",
                               test::url("https://app.velto.test/dashboard"), script.run()};
  for (const char* id : {"reload", "force-reload", "new-chat", "settings", "zoom-in"}) {
    on_menu_event(h.app(), state, id);
  }
  h.pump();
  EXPECT_TRUE(h.backend().messages().empty());
  EXPECT_EQ(*h.app().try_state<ZoomState>()->zoom.lock(), 1.1);
}

TEST_F(AppMenu, AnOriginThatMakesNoURLSkipsTheNavigationButShowsTheWindow) {
  start();
  const MenuHandlerState state{"not a url", test::url("https://app.velto.test/dashboard"),
                               script_.run()};
  h_->backend().clear_messages();
  on_menu_event(h_->app(), state, "new-chat");
  h_->pump();
  EXPECT_EQ(h_->backend().messages(), (Messages{{"show", "main", ""}, {"set_focus", "main", ""}}));
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_EQ(log_.lines()[0].rfind("menu navigation to /chat skipped (bad URL): ", 0), 0u)
      << log_.lines()[0];
}

// Choosing "Check for Updates…" again while a manual check is pending starts no second one.
TEST_F(AppMenu, TheManualCheckStartsOnceAtATime) {
  start();
  script_.answer_held(updater::UpdateOutcome(updater::UpToDate{}));
  h_->menu_choice("check-for-updates");
  ASSERT_TRUE(h_->pump_until([&] { return script_.holding(); }));
  h_->menu_choice("check-for-updates");
  h_->menu_choice("check-for-updates");
  updater::UpdaterState* state = *updater::updater_state(h_->app());
  EXPECT_TRUE(state->manual_requested.load());
  script_.release();
  ASSERT_TRUE(h_->pump_until([&] { return h_->backend().dialogs().size() == 1; }));
  EXPECT_EQ(h_->backend().dialogs()[0].spec.title, "Velto is up to date");
  h_->backend().answer_dialog(0, true);
  ASSERT_TRUE(h_->pump_until([&] { return !state->manual_requested.load(); }));
  EXPECT_EQ(script_.calls(), std::vector<bool>{true});
  // Once it has ended, the item starts a new check.
  script_.answer(updater::UpdateOutcome(updater::UpToDate{}));
  h_->backend().script_dialog_answer(true);
  h_->menu_choice("check-for-updates");
  ASSERT_TRUE(h_->pump_until([&] { return script_.calls().size() == 2; }));
  ASSERT_TRUE(h_->pump_until([&] { return !state->manual_requested.load(); }));
}

// "Restart to Update" does nothing until an update waits; then it restarts Velto.
TEST_F(AppMenu, RestartToUpdateRestartsOnlyOnceAnUpdateWaits) {
  start();
  choose("restart-to-update");
  EXPECT_FALSE(h_->loop_ended());
  // (The launch and update threads are let to end first; an update then waits.)
  h_->load_page("main", test::url("https://app.velto.test/dashboard"));
  test::finish_sleeping_threads(*h_);
  ASSERT_TRUE((*updater::updater_state(h_->app()))->ready.load());
  h_->menu_choice("restart-to-update");
  h_->pump_until([&] { return h_->loop_ended(); });
  EXPECT_TRUE(h_->loop_ended());
  EXPECT_EQ(h_->backend().relaunches(), 1);
}

}  // namespace
}  // namespace velto::lib
