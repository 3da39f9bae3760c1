// The start-up road on the headless backend: the builder, setup, the main window, the launch
// threads and the run events, and the fatal stops of start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <typeindex>

#include "lib/launch.h"
#include "lib/main_window.h"
#include "lib/page_scripts.h"
#include "lib/run.h"
#include "lib/setup.h"
#include "lib/states.h"
#include "lib/window_frame.h"
#include "lib_fixture.h"
#include "loopback.h"
#include "shell/backend.h"
#include "shell/headless/headless_backend.h"
#include "updater/state.h"

namespace velto::lib::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using namespace std::chrono_literals;

// Each case pairs a start address with the origin, the launch_checks flag and the allowed hosts it
// yields. An explicit default port (:443) is dropped from the origin. That address, an upper-case
// host and an address with no path all turn launch_checks off. A non-default port such as 8443
// stays in the origin and keeps the checks on.
TEST(StartValues, OriginLaunchChecksAndAllowedHosts) {
  // app_host is the configured host handed to make_allowed_hosts; hosts is the list expected back,
  // in order.
  struct Case {
    const char* prod_url;
    const char* app_host;
    const char* origin;
    bool launch_checks;
    std::vector<std::string> hosts;
  };
  // In the www case the start host differs from the configured host, so it is appended after it.
  // Everywhere else the two hosts are equal and the list holds the host once.
  const Case cases[] = {
      {"https://app.velto.test/dashboard",
       "app.velto.test",
       "https://app.velto.test",
       true,
       {"app.velto.test"}},
      {"https://app.velto.test:8443/dashboard",
       "app.velto.test",
       "https://app.velto.test:8443",
       true,
       {"app.velto.test"}},
      {"https://app.velto.test:443/dashboard",
       "app.velto.test",
       "https://app.velto.test",
       false,
       {"app.velto.test"}},
      {"https://APP.velto.test/dashboard",
       "app.velto.test",
       "https://app.velto.test",
       false,
       {"app.velto.test"}},
      {"https://www.velto.test/dashboard",
       "app.velto.test",
       "https://www.velto.test",
       true,
       {"app.velto.test", "www.velto.test"}},
      {"https://app.velto.test",
       "app.velto.test",
       "https://app.velto.test",
       false,
       {"app.velto.test"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prod_url);
    auto values = derive_start_values(c.prod_url);
    // An ASSERT inside the loop returns from the whole test, so one address that fails to derive
    // skips the cases after it.
    ASSERT_TRUE(values.ok());
    EXPECT_EQ(values->origin, c.origin);
    EXPECT_EQ(values->launch_checks, c.launch_checks);
    // The allowed hosts come from the configured host and the derived start address, not from the
    // address text.
    EXPECT_EQ(make_allowed_hosts(c.app_host, values->start).hosts, c.hosts);
  }
  // An address with no scheme does not derive at all; this is the text that the fatal-stop test
  // below turns into an exit.
  EXPECT_FALSE(derive_start_values("app.velto.test/dashboard").ok());
}

// compose_user_agent appends a store token and the version to SHELL_UA. Only the exact second
// identifier gets "mas"; everything else gets "dmg", and the version is copied as given,
// pre-release suffix included.
TEST(UserAgent, ChannelAndApplicationVersion) {
  const std::string base(SHELL_UA);
  // Pinning the base length makes any change to SHELL_UA fail here as well as in the composed
  // strings.
  EXPECT_EQ(base.size(), 113u);
  EXPECT_EQ(compose_user_agent("ai.morvanto.desktop", "0.2.0"),
            base + " VeltoStore/dmg VeltoMac/0.2.0");
  EXPECT_EQ(compose_user_agent("ai.morvanto.velto", "1.4.0-beta.2"),
            base + " VeltoStore/mas VeltoMac/1.4.0-beta.2");
  // Near misses (one letter short, a trailing space, a different case, empty) all fall back to the
  // default token, so the match is exact and case-sensitive.
  for (const char* near : {"ai.morvanto.velt", "ai.morvanto.velto ", "AI.morvanto.velto", ""}) {
    SCOPED_TRACE(near);
    EXPECT_EQ(compose_user_agent(near, "0.2.0"), base + " VeltoStore/dmg VeltoMac/0.2.0");
  }
}

// The component names must come out of make_components in exactly this order.
TEST(Builder, ComponentsInTheirOrderAndTheWindowStateSettings) {
  std::vector<std::string> names;
  for (const auto& component : make_components()) names.push_back(component->name());
  EXPECT_EQ(names, (std::vector<std::string>{"updater", "dialog", "deep-link", "window-state",
                                             "opener", "notification"}));
  // Of the window-state settings only maximized and decorations are remembered. The size and
  // position come instead from window-frame.json, as the frame tests below show.
  const shell::WindowStateSettings s = window_state_settings();
  EXPECT_EQ(s.filename, ".window-state.json");
  EXPECT_TRUE(s.remember_maximized);
  EXPECT_TRUE(s.remember_decorations);
  EXPECT_FALSE(s.remember_size);
  EXPECT_FALSE(s.remember_position);
  EXPECT_FALSE(s.remember_visible);
  EXPECT_FALSE(s.remember_fullscreen);
}

// What the backend is told: the application's names, the start address's host, the window icon,
// and in a test build the certificate with every host the settings name, once each.
TEST(Builder, BackendOptionsComeFromTheContext) {
  Settings settings = test::policy_settings();
  // The configured host carries a port, yet both start_host and the first TLS host come out as the
  // bare host name.
  settings.app_host = "app.velto.test:8443";
  settings.update_endpoint = "https://updates.velto.test/feed.json";
  settings.storage_host = "files.velto.test";
  auto plain = build_app_context(WebAssets{}, settings);
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  const Url start = url("https://app.velto.test/dashboard");
  const shell::BackendOptions options = backend_options(*plain, start);
  EXPECT_EQ(options.app_id, plain->config.identifier);
  EXPECT_EQ(options.app_name, "Velto");
  EXPECT_EQ(options.app_version, plain->config.version);
  EXPECT_EQ(options.start_host, "app.velto.test");
  EXPECT_EQ(options.window_icon_size, 32u);
  // The icon is 32 × 32 pixels at four bytes each, 4096 bytes in all.
  EXPECT_EQ(options.window_icon.size(), 32u * 32u * 4u);
  EXPECT_EQ(options.test_tls_cert, "");
  // With no test certificate set, no TLS hosts are passed either.
  EXPECT_TRUE(options.tls_hosts.empty());

  // Setting only the certificate path fills tls_hosts. The order is the app host (port dropped),
  // the update endpoint's host, the sign-in host, the storage host and the two external domains.
  settings.test_tls_cert = "/tmp/velto-test/cert.pem";
  auto test_build = build_app_context(WebAssets{}, settings);
  ASSERT_TRUE(test_build.ok()) << test_build.error().text();
  const shell::BackendOptions trusted = backend_options(*test_build, start);
  EXPECT_EQ(trusted.test_tls_cert, "/tmp/velto-test/cert.pem");
  EXPECT_EQ(trusted.tls_hosts,
            (std::vector<std::string>{"app.velto.test", "updates.velto.test", "auth.velto.test",
                                      "files.velto.test", "browser.example", "automate.example"}));
}

// The whole application, built as the program builds it, on the headless backend.
class StartUp : public ::testing::Test {
 protected:
  // `given`: start values derived before the application was built, as the program does.
  void start(const Settings& hosts, std::optional<StartValues> given = std::nullopt) {
    // The test clock is touched before the harness exists, so everything built after it sleeps on
    // that clock.
    test::clock();
    h_.emplace(test::make_context(hosts));
    // Pointing the app data dir at the temporary directory makes window-frame.json the test's own
    // file, both for reading at setup and for writing at exit.
    h_->backend().set_app_data_dir(dir_.path());
    // A single 1920×1080 monitor at the origin; the built window's size and position assertions
    // are made on this layout.
    h_->backend().set_primary_monitor(test::monitor(0, 0, 1920, 1080));
    h_->backend().set_monitors({test::monitor(0, 0, 1920, 1080)});
    // This ASSERT only returns from start(). A test that goes on after a failed build meets an
    // unstarted harness.
    ASSERT_TRUE(h_->build(make_builder(updater::update_run, std::move(given))).ok());
    // t0_ is taken after the build and before start. Every deadline the tests check (1.5 s show
    // fallback, 20 s watchdog, 45 s update check) is an offset from it.
    t0_ = test::clock().now();
    // Starting the harness runs setup, with handle_run_event receiving the run events.
    h_->start(handle_run_event);
  }
  // When the main window exists, loading the offline page counts as a finished load. That load
  // ends the threads waiting for one, and finish_sleeping_threads then runs out the rest, so no
  // launch thread outlives the harness.
  ~StartUp() override {
    if (h_ && h_->backend().window("main")) {
      h_->load_page("main", url("velto-app://localhost/offline.html"));
      test::finish_sleeping_threads(*h_);
    }
  }

  shell::HeadlessBackend& backend() { return h_->backend(); }
  // Pumping first delivers the messages already posted before the backend's list is read.
  Messages messages() {
    h_->pump();
    return backend().messages();
  }
  // Only whole-line matches count; a line that merely contains the text does not.
  bool logged(const std::string& line) {
    const Lines lines = log_.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Waits until the clock's earliest deadline is exactly t0_ + offset and also() holds, then moves
  // the clock there. The clock therefore never jumps past an earlier sleeper; if nothing ever
  // sleeps until that time, the assertion fails.
  void advance_to(
      Duration offset, const std::function<bool()>& also = [] { return true; }) {
    const TimePoint deadline = t0_ + offset;
    ASSERT_TRUE(h_->pump_until([&] {
      auto next = test::clock().next_deadline();
      return next && *next == deadline && also();
    })) << "nothing sleeps until +"
        << std::chrono::duration<double>(offset).count() << " s";
    test::clock().advance_to(deadline);
  }

  test::TempDir dir_;
  test::LogCapture log_;
  // The harness is optional because some tests emplace it themselves with their own settings or
  // failures. The destructor checks it before use.
  std::optional<shell::HeadlessHarness> h_;
  TimePoint t0_;
};

// Start values derived once before the build are the ones setup uses: it does not read the start
// address text again (here one that would not parse).
TEST_F(StartUp, SetupTakesTheStartValuesItIsGiven) {
  Settings hosts = test::policy_settings();
  // The start address text here would not parse. Setup still succeeds because it uses the values
  // passed in, which name the www host.
  hosts.prod_url = "app.velto.test/dashboard";
  const Result<StartValues> given = derive_start_values("https://www.velto.test/dashboard");
  ASSERT_TRUE(given.ok());
  start(hosts, *given);
  ASSERT_FALSE(h_->setup_error());
  ASSERT_NE(h_->app().try_state<AllowedHosts>(), nullptr);
  EXPECT_EQ(h_->app().try_state<AllowedHosts>()->hosts,
            (std::vector<std::string>{"app.velto.test", "www.velto.test"}));
  const auto built = backend().built_windows();
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].window.url.href(), "https://www.velto.test/dashboard");
}

// With the app data dir set but no frame file, the window is 1440×900 at (240, 76) on the
// 1920×1080 monitor. Compare the test below that sets no app data dir, which gets 1200×760 and no
// position.
TEST_F(StartUp, SetupRegistersTheStatesAndBuildsTheHiddenMainWindow) {
  Settings hosts = test::policy_settings();
  hosts.prod_url = "https://www.velto.test/dashboard";
  start(hosts);
  ASSERT_FALSE(h_->setup_error());
  auto app = h_->app();

  ASSERT_NE(app.try_state<AllowedHosts>(), nullptr);
  EXPECT_EQ(app.try_state<AllowedHosts>()->hosts,
            (std::vector<std::string>{"app.velto.test", "www.velto.test"}));
  ASSERT_NE(app.try_state<ZoomState>(), nullptr);
  // Zoom starts at 1.0, the deep-link stash empty and the download claims empty.
  EXPECT_EQ(*app.try_state<ZoomState>()->zoom.lock(), 1.0);
  ASSERT_NE(app.try_state<DeepLinkStash>(), nullptr);
  EXPECT_FALSE(app.try_state<DeepLinkStash>()->links.lock()->has_value());
  ASSERT_NE(app.try_state<DownloadClaims>(), nullptr);
  EXPECT_TRUE(app.try_state<DownloadClaims>()->paths.lock()->empty());
  ASSERT_NE(app.try_state<WindowFrameState>(), nullptr);
  // The frame file lives in the app data dir set in start().
  EXPECT_EQ(app.try_state<WindowFrameState>()->frame_file, dir_.path() / "window-frame.json");

  const auto built = backend().built_windows();
  ASSERT_EQ(built.size(), 1u);
  const shell::WindowAttributes& w = built[0].window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url.href(), "https://www.velto.test/dashboard");
  EXPECT_EQ(w.title, "Velto");
  EXPECT_EQ(w.inner_size, (shell::LogicalSize{1440, 900}));
  EXPECT_EQ(w.position, (shell::LogicalPosition{240, 76}));
  EXPECT_EQ(w.min_inner_size, (shell::LogicalSize{900, 600}));
  // The window is built hidden; a finished load or the 1.5 s fallback shows it later.
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(w.window_background, (shell::Rgba{250, 249, 247, 255}));
  EXPECT_EQ(w.webview_background, (shell::Rgba{250, 249, 247, 255}));
  // The user agent uses the default store token for this build's identifier and the package
  // version.
  EXPECT_EQ(w.user_agent, std::string(SHELL_UA) + " VeltoStore/dmg VeltoMac/" +
                              app.context().package.version.to_string());
  // The handlers stay with the core's record of the window; the backend is told values only.
  const std::optional<shell::WindowHandlers> handlers = h_->window_handlers("main");
  ASSERT_TRUE(handlers);
  EXPECT_TRUE(handlers->on_media_permission && handlers->on_navigation && handlers->on_page_load &&
              handlers->on_download && handlers->on_new_window && handlers->on_page_gone);
  // The link interception script comes before the title sync script.
  EXPECT_EQ(w.init_scripts, (std::vector<std::string>{std::string(LINK_INTERCEPTION_SCRIPT),
                                                      std::string(TITLE_SYNC_SCRIPT)}));
  EXPECT_FALSE(backend().window("main")->visible);

  // After the window and the launch threads: the two update items, the updater's state holding
  // them (the last state registered), the menu bar and its handler.
  const std::vector<std::type_index> states = h_->registered_states();
  ASSERT_FALSE(states.empty());
  // UpdaterState must be the last state registered.
  EXPECT_EQ(states.back(), std::type_index(typeid(updater::UpdaterState)));
  updater::UpdaterState* updater = app.try_state<updater::UpdaterState>();
  ASSERT_NE(updater, nullptr);
  EXPECT_EQ(*updater->check_item.text(), "Check for Updates…");
  EXPECT_TRUE(*updater->check_item.is_enabled());
  EXPECT_EQ(*updater->restart_item.text(), "Restart to Update");
  // The restart item starts disabled, while the check item starts enabled.
  EXPECT_FALSE(*updater->restart_item.is_enabled());
  ASSERT_EQ(backend().menus().size(), 1u);
  EXPECT_EQ(backend().menus()[0].submenus.size(), 5u);
  // One zoom-in step from 1.0 gives 1.1, and it logs nothing.
  h_->menu_choice("zoom-in");
  EXPECT_EQ(*app.try_state<ZoomState>()->zoom.lock(), 1.1);
  EXPECT_TRUE(log_.lines().empty());

  // The deep-link listener is in place once setup has run.
  h_->open_urls({"velto://open/inbox", "velto://elsewhere/x"});
  EXPECT_EQ(*app.try_state<DeepLinkStash>()->links.lock(),
            (std::vector<std::string>{"velto://open/inbox"}));
}

// A menu bar that cannot be installed stops start-up with the shell's line; the routine update
// check never starts.
TEST_F(StartUp, AMenuBarThatCannotBeInstalledStopsStartUp) {
  test::clock();
  Settings hosts = test::policy_settings();
  hosts.prod_url = "https://APP.velto.test/dashboard";  // of the launch threads only the fallback
  h_.emplace(test::make_context(hosts));
  // Failing set_menu makes menu installation fail after the window, the launch threads and
  // UpdaterState already exist.
  h_->backend().fail("set_menu", "no menu bar on this display");
  ASSERT_TRUE(h_->build(make_builder()).ok());
  const TimePoint t0 = test::clock().now();
  h_->start(handle_run_event);
  // The shell's line is prefixed with the setup-hook text, and the run loop ends with status 1.
  EXPECT_EQ(h_->setup_error(), "error encountered during setup hook: no menu bar on this display");
  ASSERT_TRUE(h_->loop_ended());
  EXPECT_EQ(h_->exit_status(), 1);
  EXPECT_EQ(
      log_.lines(),
      Lines{
          "Failed to setup app: error encountered during setup hook: no menu bar on this display"});
  // UpdaterState was registered before the menu, so it survives the failed setup.
  EXPECT_NE(h_->app().try_state<updater::UpdaterState>(), nullptr);
  // The launch threads started before the menu; nothing waits for the first update check.
  test::finish_sleeping_threads(*h_);
  // The routine check never started, so finishing the sleepers stays well short of its 45 s
  // deadline.
  EXPECT_LT(test::clock().now() - t0, seconds(45));
}

TEST_F(StartUp, TheWindowIsBuiltWithTheRememberedFrame) {
  // The remembered frame is read at setup and overrides both the default size and the default
  // position.
  test::write_file(dir_.path() / "window-frame.json",
                   R"({"height":700.0,"width":1000.0,"x":100.0,"y":50.0})");
  start(test::policy_settings());
  const shell::WindowAttributes w = backend().built_windows().at(0).window;
  EXPECT_EQ(w.inner_size, (shell::LogicalSize{1000, 700}));
  EXPECT_EQ(w.position, (shell::LogicalPosition{100, 50}));
}

// No app data dir and no monitors are set here, so no frame can be read. The window gets 1200×760
// with no position, and its minimum size is unchanged.
TEST_F(StartUp, WithoutAnyFrameTheWindowHasTheFallbackSizeAndNoPosition) {
  test::clock();
  h_.emplace(test::make_context(test::policy_settings()));
  ASSERT_TRUE(h_->build(make_builder()).ok());
  h_->start(handle_run_event);
  const shell::WindowAttributes w = backend().built_windows().at(0).window;
  EXPECT_EQ(w.inner_size, (shell::LogicalSize{1200, 760}));
  EXPECT_EQ(w.position, std::nullopt);
  EXPECT_EQ(w.min_inner_size, (shell::LogicalSize{900, 600}));
}

TEST_F(StartUp, TheFirstFinishedLoadShowsTheWindowAndTheLaunchEndsQuietly) {
  test::ListeningPort host;
  start(test::loopback_settings(host.port()));
  // The offline check finds the host and ends; the show fallback, the watchdog and the routine
  // update check sleep.
  ASSERT_TRUE(h_->pump_until([] { return test::clock().sleepers() == 3; }));
  // Clearing drops the messages from the build, so only what the load causes is compared.
  backend().clear_messages();
  h_->load_page("main", url("https://127.0.0.1:" + std::to_string(host.port()) + "/dashboard"));
  // The first finished load on the start address shows the window and focuses it.
  EXPECT_EQ(messages(), (Messages{{"show", "main", ""}, {"set_focus", "main", ""}}));
  test::finish_sleeping_threads(*h_);
  // messages() is not cleared here, so a size of two means the fallback and the watchdog ended
  // without posting anything.
  EXPECT_EQ(messages().size(), 2u);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(StartUp, TheFallbackShowsTheWindowWhenNoPageHasLoadedAfterOneAndAHalfSeconds) {
  test::ListeningPort host;
  start(test::loopback_settings(host.port()));
  // The offline check finds the host and ends; the fallback sleeps until 1.5 s.
  ASSERT_TRUE(
      h_->pump_until([&] { return test::clock().next_deadline() == std::optional(t0_ + 1500ms); }));
  backend().clear_messages();
  // At 1499 ms and 20 ms of pumping, the fallback has still not fired.
  test::clock().advance_to(t0_ + milliseconds(1499));
  h_->pump_for(milliseconds(20));
  EXPECT_TRUE(messages().empty());
  advance_to(1500ms);
  // The show is posted on the fallback's thread, so the test pumps until the window is visible.
  ASSERT_TRUE(h_->pump_until([&] { return backend().window("main")->visible; }));
  EXPECT_EQ(messages(), (Messages{{"show", "main", ""}}));
  // A later first load still focuses it once.
  h_->load_page("main", url("https://127.0.0.1:" + std::to_string(host.port()) + "/dashboard"));
  // The list accumulates: the fallback's show, then the load's show and its one set_focus.
  EXPECT_EQ(messages(),
            (Messages{{"show", "main", ""}, {"show", "main", ""}, {"set_focus", "main", ""}}));
}

TEST_F(StartUp, AnUnreachableHostGivesTheOfflinePageAndRecoveryUntilAPageLoads) {
  const uint16_t port = test::closed_port();
  start(test::loopback_settings(port));
  auto& clock = test::clock();
  // All three launch threads and the routine update check wait; the show fallback's 1.5 s is the
  // earliest.
  ASSERT_TRUE(h_->pump_until([&] { return clock.sleepers() == 4; }));
  backend().clear_messages();
  EXPECT_EQ(clock.next_deadline(), t0_ + 1500ms);
  // This moves the clock to 1.5 s; the fallback shows the window and ends.
  clock.advance_to_next_sleeper();
  ASSERT_TRUE(h_->pump_until([&] { return backend().window("main")->visible; }));
  // The offline check probes twice, 5 s apart, gives up with its line, shows the offline page
  // and waits in the recovery loop; the watchdog sleeps until 20 s. Between its waits the check
  // is off the clock, and a probe wait that has its answer still counts until its thread takes
  // it off: time moves only to a deadline seen before the watchdog's, never past it.
  const TimePoint watchdog_due = t0_ + 20s;
  // At most ten steps. Each step waits for the three remaining sleepers with a deadline before the
  // watchdog's, then advances to it, until the offline line appears.
  for (int step = 0; step < 10 && !logged(OFFLINE_LINE); ++step) {
    std::optional<TimePoint> next;
    ASSERT_TRUE(h_->pump_until([&] {
      if (logged(OFFLINE_LINE)) return true;
      next = clock.next_deadline();
      return clock.sleepers() == 3 && next && *next < watchdog_due;
    }));
    if (!logged(OFFLINE_LINE)) clock.advance_to(*next);
  }
  ASSERT_TRUE(h_->pump_until([&] { return logged(OFFLINE_LINE) && clock.sleepers() == 3; }));
  // The offline page's messages were posted before the recovery loop went to sleep.
  h_->pump();
  // Two probes 5 s apart put the give-up at or after 5 s, and the watchdog was never reached, so
  // it is before 20 s.
  EXPECT_GE(clock.now() - t0_, 5s);
  EXPECT_LT(clock.now() - t0_, 20s);
  // The fallback's show, then the offline page's navigate, title and show.
  EXPECT_EQ(messages(), (Messages{{"show", "main", ""},
                                  {"navigate", "main", "velto-app://localhost/offline.html"},
                                  {"set_title", "main", "Velto"},
                                  {"show", "main", ""}}));
  // The offline page finishes loading: the recovery loop ends at its next check, and the
  // watchdog at its first; the routine update check still waits for its first check at 45 s.
  backend().clear_messages();
  // This load on the offline page is the finished load that both the recovery loop and the
  // watchdog are waiting for.
  h_->load_page("main", url("velto-app://localhost/offline.html"));
  clock.advance_to_next_sleeper();
  // The recovery loop ends at its next check, leaving the watchdog and the update check.
  ASSERT_TRUE(h_->pump_until([&] { return clock.sleepers() == 2; }));
  EXPECT_EQ(clock.next_deadline(), t0_ + 20s);
  clock.advance_to_next_sleeper();
  // The watchdog ends at 20 s, leaving only the routine update check at 45 s.
  ASSERT_TRUE(h_->pump_until([&] { return clock.sleepers() == 1; }));
  EXPECT_EQ(clock.next_deadline(), t0_ + std::chrono::seconds(45));
  h_->pump_for(milliseconds(20));
  // The offline page's finished load shows and focuses the window, as a first load on the start
  // address does.
  EXPECT_EQ(messages(), (Messages{{"show", "main", ""}, {"set_focus", "main", ""}}));
  EXPECT_EQ(log_.lines(), Lines{OFFLINE_LINE});
}

TEST_F(StartUp, ANonCanonicalStartAddressStartsOnlyTheShowFallback) {
  Settings hosts = test::policy_settings();
  hosts.prod_url = "https://APP.velto.test/dashboard";
  // The upper-case host turns launch_checks off (see the first test), so neither the offline check
  // nor the watchdog is started.
  start(hosts);
  // The show fallback and the routine update check.
  ASSERT_TRUE(h_->pump_until([] { return test::clock().sleepers() == 2; }));
  h_->pump_for(milliseconds(50));
  EXPECT_EQ(test::clock().sleepers(), 2u);
  EXPECT_EQ(test::clock().next_deadline(), t0_ + 1500ms);
  // The routine update check comes 45 s after setup.
  test::clock().advance_to_next_sleeper();
  ASSERT_TRUE(h_->pump_until([] { return test::clock().sleepers() == 1; }));
  EXPECT_EQ(test::clock().next_deadline(), t0_ + seconds(45));
  // The derived start host equals the configured host, so it is listed only once.
  EXPECT_EQ(h_->app().try_state<AllowedHosts>()->hosts, std::vector<std::string>{"app.velto.test"});
}

TEST_F(StartUp, RunEventsSaveOnExitAndBringTheWindowBackOnReopen) {
  start(test::policy_settings());
  h_->pump();
  backend().clear_messages();
  // Even with the window minimized, a close request is prevented and only hides the window.
  h_->backend().window("main")->minimized = true;
  const shell::WindowEvent close = h_->close_requested("main");
  EXPECT_TRUE(close.close_prevented());
  EXPECT_EQ(messages(), (Messages{{"hide", "main", ""}}));
  backend().clear_messages();
  // Reopen shows the window, unminimizes it and focuses it, in that order.
  h_->run_event(shell::RunEventKind::Reopen);
  EXPECT_EQ(
      messages(),
      (Messages{{"show", "main", ""}, {"unminimize", "main", ""}, {"set_focus", "main", ""}}));
  // The file is removed so that what is read afterwards is only what exit wrote.
  std::filesystem::remove(dir_.path() / "window-frame.json");
  h_->load_page("main", url("https://app.velto.test/dashboard"));
  test::finish_sleeping_threads(*h_);
  // Exit returns 0 and writes the current frame: 1440×900 at (240, 76), the values the window was
  // built with.
  EXPECT_EQ(h_->exit(), 0);
  EXPECT_EQ(test::read_file(dir_.path() / "window-frame.json"),
            R"({"height":900.0,"width":1440.0,"x":240.0,"y":76.0})");
}

TEST_F(StartUp, AMainWindowThatCannotBeBuiltStopsStartUp) {
  test::clock();
  h_.emplace(test::make_context(test::policy_settings()));
  // Window creation fails before any launch thread exists, so nothing sleeps afterwards.
  h_->backend().fail("create_window", "no display");
  ASSERT_TRUE(h_->build(make_builder()).ok());
  h_->start(handle_run_event);
  EXPECT_EQ(h_->setup_error(), "error encountered during setup hook: no display");
  ASSERT_TRUE(h_->loop_ended());
  EXPECT_EQ(h_->exit_status(), 1);
  EXPECT_EQ(log_.lines(),
            Lines{"Failed to setup app: error encountered during setup hook: no display"});
  EXPECT_EQ(test::clock().sleepers(), 0u);
}

// Under a dark theme both backgrounds are set to the same dark color, once each. A light theme, or
// a theme query that fails, sets nothing.
TEST(DarkAppearance, BothBackgroundsTurnDarkOnceUnderADarkTheme) {
  struct Case {
    const char* name;
    shell::Theme theme;
    bool query_fails;
    Messages expected;
  };
  const Case cases[] = {
      {"dark",
       shell::Theme::Dark,
       false,
       {{"set_background_color", "main", "10,10,10,255"},
        {"set_webview_background_color", "main", "10,10,10,255"}}},
      {"light", shell::Theme::Light, false, {}},
      {"query fails", shell::Theme::Dark, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell::HeadlessHarness h(test::make_context());
    // A bare shell::Builder is used, so the only window is the one built below with no setup.
    ASSERT_TRUE(h.build(shell::Builder()).ok());
    h.start();
    shell::WindowSpec spec;
    spec.label = "main";
    spec.url = url("https://app.velto.test/dashboard");
    auto window = h.app().build_webview_window(spec);
    ASSERT_TRUE(window.ok());
    h.pump();
    h.backend().clear_messages();
    h.backend().window("main")->theme = c.theme;
    // Failing the theme query is treated like a light theme: nothing is sent.
    if (c.query_fails) h.backend().fail("theme", "no theme");
    apply_dark_appearance(*window);
    h.pump();
    EXPECT_EQ(h.backend().messages(), c.expected);
  }
}

// ---- fatal stops: the process must end ----

class FatalStop : public ::testing::Test {
 protected:
  // The threadsafe style runs each death test in a freshly started copy of the binary rather than
  // forking a process that already has threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Without given start values, setup parses the address itself and the process exits with status 1.
TEST_F(FatalStop, AnUnparsableStartAddress) {
  EXPECT_EXIT(
      {
        Settings hosts = test::policy_settings();
        hosts.prod_url = "app.velto.test/dashboard";
        shell::HeadlessHarness h(test::make_context(hosts));
        (void)h.build(make_builder());
        h.start(handle_run_event);
      },
      ::testing::ExitedWithCode(1), "^PROD_URL is valid: [^\n]+\n$");
}

// An error returned by the context factory ends the process with status 101 and the factory's
// text.
TEST_F(FatalStop, TheContextFailsOnItsThread) {
  EXPECT_EXIT(make_context_on_thread([]() -> Result<AppContext> { return err("bad manifest"); }),
              ::testing::ExitedWithCode(101),
              "^the generated application context failed during creation: bad manifest\n$");
}

// With these thread options the context thread does not start; the exit status is 1, with the 8
// MiB stack line.
TEST_F(FatalStop, TheContextThreadCannotStart) {
  EXPECT_EXIT(make_context_on_thread([]() -> Result<AppContext> { return err("never"); },
                                     ThreadOptions{"velto-context", 1}),
              ::testing::ExitedWithCode(1), "^unable to create thread with 8MiB stack: [^\n]+\n$");
}

// A launch thread that cannot be spawned ends the process with status 1.
TEST_F(FatalStop, ALaunchThreadCannotStart) {
  EXPECT_EXIT(spawn_launch_thread([] {}, ThreadOptions{"", 1}), ::testing::ExitedWithCode(1),
              "^failed to spawn thread: [^\n]+\n$");
}

// Giving the updater component a number instead of its configuration makes the build fail, and
// start_app_or_stop exits with status 1.
TEST_F(FatalStop, TheApplicationCannotBeBuilt) {
  EXPECT_EXIT(
      {
        auto context = test::make_context();
        AppContext broken = *context;
        broken.config.components["updater"] = 5;
        start_app_or_stop(std::make_shared<const AppContext>(std::move(broken)),
                          std::make_unique<shell::HeadlessBackend>());
      },
      ::testing::ExitedWithCode(1), "^error while building Velto: [^\n]+\n$");
}

// run() builds its backend through the factory. A window that cannot be created ends the process
// with the same setup line as the in-process test above.
TEST_F(FatalStop, RunStopsWithTheSetupError) {
  EXPECT_EXIT(
      {
        run([](shell::BackendOptions) -> std::unique_ptr<shell::Backend> {
          auto backend = std::make_unique<shell::HeadlessBackend>();
          backend->fail("create_window", "no display");
          return backend;
        });
      },
      ::testing::ExitedWithCode(1),
      "^Failed to setup app: error encountered during setup hook: no display\n$");
}

// The context factory runs on the dedicated thread, so the stack size read inside it is that
// thread's.
TEST_F(FatalStop, TheContextIsMadeOnAThreadWithAnEightMebibyteStack) {
  size_t stack = 0;
  auto context = make_context_on_thread([&]() -> Result<AppContext> {
    // pthread_getattr_np reads the running thread's attributes, including its actual stack size.
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_app_context(embedded_web_assets(),
                             test::context_settings(test::policy_settings()));
  });
  ASSERT_NE(context, nullptr);
  EXPECT_GE(stack, CONTEXT_STACK_SIZE);
  EXPECT_EQ(context->settings.app_host, "app.velto.test");
}

}  // namespace
}  // namespace velto::lib::test
