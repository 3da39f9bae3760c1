/*
 * Tests for the shell's application layer, run against a headless backend so that every run event,
 * window event, queued message and query can be driven and observed from the test thread. The
 * AppTest fixture builds an app with two recording components, a setup hook and a window-event
 * handler. All of them append to one shared Recorder, so each test can compare the exact order in
 * which components, setup and the application heard things. The harness delivers events
 * (run_event, close_requested, navigation, menu_choice), and pump or pump_until run the work
 * queued for the main thread; workers that call into the app block until the test thread pumps.
 * Standalone tests call build_app and the event loop directly, check process exit in death tests,
 * and check the accelerator parser and its error texts.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "log_capture.h"
#include "shell/app.h"
#include "shell/app_core.h"
#include "shell/headless/headless_harness.h"
#include "shell_fixture.h"

namespace velto::shell {
namespace {

using namespace std::chrono_literals;
using testing::main_window_spec;
using testing::Recorder;
using testing::RecordingComponent;
using testing::test_context;
using testing::url;

// A managed-state type whose factor shows which of two registrations of the same type was kept.
struct ZoomState {
  double factor = 1.0;
};
// Never passed to manage, so lookups of it exercise the missing-state path.
struct Unregistered {};

class AppTest : public ::testing::Test {
 protected:
  // Each test gets a fresh harness built from the shared test context, so no state or windows
  // carry over between tests.
  AppTest() : harness(test_context()) {}

  // Builds with a recording component, the given setup, and a window-event handler that
  // records and keeps every window open.
  void build(SetupFn setup = {}) {
    // The two components are added before setup, which is why their init and created lines come
    // first in the expected traces.
    Builder builder;
    builder.add_component(std::make_unique<RecordingComponent>("first", log));
    builder.add_component(std::make_unique<RecordingComponent>("second", log));
    // Wraps the caller's hook so that "setup" is logged before the hook runs; with no hook the
    // wrapper returns an empty, successful Status.
    builder.setup([this, setup](AppHandle app) -> Status {
      log->add("setup");
      return setup ? setup(app) : Status{};
    });
    // Logs every window event with the window's label. It prevents a close request only while
    // keep_open is set, and reads the flag at each event, so a test can change it between
    // requests.
    builder.on_window_event([this](Window& window, WindowEvent& event) {
      log->add("window-event:" + window.label());
      if (event.kind == WindowEventKind::CloseRequested && keep_open) event.prevent_close();
    });
    // Being an ASSERT inside a void helper, a failed build returns from this helper only and the
    // calling test goes on.
    ASSERT_TRUE(harness.build(std::move(builder)).ok());
  }

  void start() {
    // Each run event reaches the application handler as "app:<kind>", after the components' own
    // lines for the same event.
    harness.start([this](AppHandle, const RunEvent& event) {
      log->add(std::string("app:") + testing::kind_name(event.kind));
    });
  }

  // Shared so that both components and the lambdas in build log into the same Recorder.
  std::shared_ptr<Recorder> log = std::make_shared<Recorder>();
  bool keep_open = true;
  // Declared last, so it is destroyed before the log and the flag that its handlers reach through
  // this.
  HeadlessHarness harness;
};

TEST_F(AppTest, StateRegistryKeepsTheFirstValuePerType) {
  build();
  AppHandle app = harness.app();
  // The first value for a type is kept: 1.5 stays and the later 3.0 is refused with false.
  EXPECT_TRUE(app.manage(ZoomState{1.5}));
  EXPECT_FALSE(app.manage(ZoomState{3.0}));
  EXPECT_TRUE(app.manage(std::string("hosts")));
  // registered_states lists each distinct type once, in registration order, while
  // state_registrations also counts the refused attempt, giving three.
  EXPECT_EQ(harness.registered_states(),
            (std::vector<std::type_index>{typeid(ZoomState), typeid(std::string)}));
  EXPECT_EQ(harness.state_registrations().size(), 3u);
  ASSERT_NE(app.try_state<ZoomState>(), nullptr);
  EXPECT_EQ(app.try_state<ZoomState>()->factor, 1.5);
  // The same value is found from another thread and through a copied handle.
  ZoomState* seen = nullptr;
  // The copied handle is read on another thread; equal pointers show both reach the single stored
  // object.
  std::thread([copy = app, &seen] { seen = copy.try_state<ZoomState>(); }).join();
  EXPECT_EQ(seen, app.try_state<ZoomState>());

  EXPECT_EQ(app.try_state<Unregistered>(), nullptr);
  // The error text names both the field and the command it was asked for.
  Result<Unregistered*> missing = app.state_for<Unregistered>("hosts", "set_window_title");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "state not managed for field `hosts` on command `set_window_title`. You must call "
            "`.manage()` before using this command");
}

TEST_F(AppTest, SetupRunsOnceBeforeTheFirstRunEventAndComponentsComeFirst) {
  // Building the main window inside setup fires the components' created callbacks before "built"
  // is logged.
  build([this](AppHandle app) -> Status {
    Result<Window> window = app.build_webview_window(main_window_spec());
    if (!window) return window.error();
    log->add("built");
    return {};
  });
  start();
  // A backend that also reports Ready through the run events does not repeat it.
  harness.run_event(RunEventKind::Ready);
  // Reopen and ExitRequested go to both components and then to the application, in that order.
  harness.run_event(RunEventKind::Reopen);
  harness.run_event(RunEventKind::ExitRequested);
  // exit returns the status (0 here) and delivers Exit last, again components first.
  EXPECT_EQ(harness.exit(), 0);
  // first and second have no settings in the test configuration and are initialised with null;
  // Ready appears only once even though the backend sent it again.
  EXPECT_EQ(log->entries(), (std::vector<std::string>{
                                "first:init:null", "second:init:null", "setup",
                                "first:created:main", "second:created:main", "built", "first:Ready",
                                "second:Ready", "app:Ready", "first:Reopen", "second:Reopen",
                                "app:Reopen", "first:ExitRequested", "second:ExitRequested",
                                "app:ExitRequested", "first:Exit", "second:Exit", "app:Exit"}));
  // A plain exit does not relaunch.
  EXPECT_EQ(harness.backend().relaunches(), 0);
}

TEST_F(AppTest, ComponentsReceiveTheirSettingsFromTheConfiguration) {
  Builder builder;
  builder.add_component(std::make_unique<RecordingComponent>("deep-link", log));
  // No setup hook and no start, so only the component's init line is logged.
  ASSERT_TRUE(harness.build(std::move(builder)).ok());
  ASSERT_EQ(log->entries().size(), 1u);
  // rfind at position 0 is a prefix test: the configured deep-link settings arrive as a JSON
  // object.
  EXPECT_EQ(log->entries()[0].rfind("deep-link:init:{", 0), 0u) << log->entries()[0];
}

TEST_F(AppTest, SetupErrorStopsWithTheShellsLineAndNoRunEventReachesTheApplication) {
  // Captures the shell's log lines for the rest of the test.
  velto::testing::LogCapture lines;
  build([](AppHandle) -> Status { return err("the main window could not be built"); });
  start();
  // The setup failure ends the loop during start, with status 1 and exactly one log line.
  ASSERT_TRUE(harness.loop_ended());
  EXPECT_EQ(harness.exit_status(), 1);
  EXPECT_EQ(lines.lines(), (std::vector<std::string>{
                               "Failed to setup app: error encountered during setup hook: the main "
                               "window could not be built"}));
  // No application line and no Ready from any component may appear once setup has failed.
  for (const auto& entry : log->entries()) {
    EXPECT_EQ(entry.find("app:"), std::string::npos) << entry;
    EXPECT_EQ(entry.find(":Ready"), std::string::npos) << entry;
  }
}

TEST_F(AppTest, RestartDeliversExitThenRelaunches) {
  build();
  start();
  // Only written to the log; the check below looks at the last three entries, which come after it.
  log->add("relaunches before:" + std::to_string(harness.backend().relaunches()));
  // restart is only queued here; pump processes it, delivering Exit and then one relaunch.
  harness.app().restart();
  harness.pump();
  ASSERT_TRUE(harness.loop_ended());
  EXPECT_EQ(harness.exit_status(), 0);
  EXPECT_EQ(harness.backend().relaunches(), 1);
  auto entries = log->entries();
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(entries.end() - 3, entries.end()),
            (std::vector<std::string>{"first:Exit", "second:Exit", "app:Exit"}));
}

// The real loop (run_event_loop_once): another thread asks for the restart; the relaunch comes
// only after the application's Exit handler has returned.
TEST(AppLoop, RestartFromAnotherThreadEndsTheRunningLoop) {
  // The raw pointer is kept so that relaunches can still be read after the backend's ownership
  // moves into the app.
  auto backend = std::make_unique<HeadlessBackend>();
  HeadlessBackend* headless = backend.get();
  std::thread asker;
  Builder builder;
  // setup starts a thread that asks for the restart while the real loop is running; asker is
  // captured by reference and joined after the loop returns.
  builder.setup([&asker](AppHandle app) -> Status {
    asker = std::thread([app] { app.restart(); });
    return {};
  });
  Result<App> app = build_app(std::move(builder), test_context(), std::move(backend));
  ASSERT_TRUE(app.ok());
  int relaunches_at_exit = -1;
  // run_event_loop_once returns the loop's status; the Exit handler records the relaunch count at
  // that moment.
  int status = run_event_loop_once(*app, [&](AppHandle, const RunEvent& event) {
    if (event.kind == RunEventKind::Exit) relaunches_at_exit = headless->relaunches();
  });
  asker.join();
  EXPECT_EQ(status, 0);
  // Zero at Exit and one afterwards shows the relaunch happens only after the Exit handler has
  // returned.
  EXPECT_EQ(relaunches_at_exit, 0);
  EXPECT_EQ(headless->relaunches(), 1);
}

// run_event_loop never returns: the process ends with the loop's status, and a setup error
// stops it with the shell's line and a failure status.
TEST(AppLoopDeathTest, TheLoopEndsTheProcess) {
  // The threadsafe style runs the child by re-executing the test binary instead of only forking,
  // which matters once threads exist in the process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run_with = [](SetupFn setup) {
    Builder builder;
    builder.setup(std::move(setup));
    Result<App> app =
        build_app(std::move(builder), test_context(), std::make_unique<HeadlessBackend>());
    // A build failure exits with 99, a code neither expectation accepts, so it shows up as a
    // failure instead of a false pass.
    if (!app) std::_Exit(99);
    // Given no run-event handler; this call is expected never to return.
    run_event_loop(*app, {});
  };
  // The anchored pattern requires stderr to be exactly the one failure line.
  EXPECT_EXIT(run_with([](AppHandle) -> Status { return err("no main window"); }),
              ::testing::ExitedWithCode(1),
              "^Failed to setup app: error encountered during setup hook: no main window\n$");
  // Asking to exit with 3 during setup ends the process with status 3 and no output.
  EXPECT_EXIT(run_with([](AppHandle app) -> Status {
                app.exit(3);
                return {};
              }),
              ::testing::ExitedWithCode(3), "^$");
}

TEST_F(AppTest, MessagesAreQueuedAndFailOnceTheLoopHasEnded) {
  build([](AppHandle app) -> Status {
    return app.build_webview_window(main_window_spec()).ok() ? Status{} : err("no window");
  });
  start();
  // main is built by setup, so get_window has a value and is dereferenced directly.
  Window window = *harness.app().get_window("main");
  ASSERT_TRUE(window.show().ok());
  ASSERT_TRUE(window.set_title("Inbox").ok());
  // Queued, even on the main thread: nothing has happened yet.
  EXPECT_FALSE(harness.backend().window("main")->visible);
  // Pumping delivers the queued show and set_title, and the backend reflects both.
  harness.pump();
  EXPECT_TRUE(harness.backend().window("main")->visible);
  EXPECT_EQ(harness.backend().messages("set_title"),
            (std::vector<HeadlessMessage>{{"set_title", "main", "Inbox"}}));

  // After exit, posting fails with a fixed text for window messages, plain posts and queries
  // alike, from the main thread and from a worker.
  harness.exit();
  Status late = window.show();
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text(), "failed to post to the event loop: the event loop has ended");
  EXPECT_FALSE(harness.app().post([] {}).ok());
  EXPECT_FALSE(window.is_visible().ok());
  std::atomic<bool> failed{false};
  // The worker records true only if both the hide and the query were refused.
  std::thread([&] { failed = !window.hide().ok() && !window.is_visible().ok(); }).join();
  EXPECT_TRUE(failed);
}

// What the backend still holds when the last App goes (a task never run, a dialog never
// answered) may hold the application itself: it goes with the application all the same.
TEST(AppEnd, TasksAndDialogAnswersTheBackendStillHoldsGoWithTheApplication) {
  // Weak pointers watch the core and the captured objects without keeping them alive.
  std::weak_ptr<AppCore> core;
  std::weak_ptr<int> task_part, answer_part;
  std::atomic<bool> task_ran{false};
  bool answered = false;
  {
    HeadlessHarness harness(test_context());
    ASSERT_TRUE(harness.build(Builder()).ok());
    harness.start();
    AppHandle app = harness.app();
    // core_of exposes the AppCore behind the handle; weak_from_this needs AppCore to be owned by a
    // shared_ptr.
    core = core_of(app).weak_from_this();
    auto held_by_task = std::make_shared<int>(1);
    auto held_by_answer = std::make_shared<int>(2);
    task_part = held_by_task;
    answer_part = held_by_answer;
    // The task captures a copy of the handle and held_by_task; it is never pumped, so the backend
    // keeps holding it.
    ASSERT_TRUE(app.post([app, held_by_task, &task_ran] { task_ran = true; }).ok());
    // The dialog callback likewise holds the handle and held_by_answer, and the dialog is never
    // answered.
    core_of(app).show_message_dialog(MessageDialogSpec{"Update", "Restart now?", {}, {}},
                                     std::nullopt,
                                     [app, held_by_answer, &answered](bool) { answered = true; });
    ASSERT_EQ(harness.backend().queued(), 1u);
    ASSERT_EQ(harness.backend().dialogs().size(), 1u);
  }
  // Once the harness is gone, the pending task and dialog callback have been destroyed without
  // running, and the core has gone even though they held handles to it.
  EXPECT_TRUE(task_part.expired());
  EXPECT_TRUE(answer_part.expired());
  EXPECT_TRUE(core.expired());
  EXPECT_FALSE(task_ran);
  EXPECT_FALSE(answered);
}

TEST_F(AppTest, OtherThreadsQueryAndRunThroughTheMainThread) {
  build([](AppHandle app) -> Status {
    return app.build_webview_window(main_window_spec()).ok() ? Status{} : err("no window");
  });
  start();
  // Backend window state is set directly so the worker's queries have known answers, for example
  // an inner size of 2400 by 1520.
  HeadlessWindow* w = harness.backend().window("main");
  w->visible = true;
  w->inner_size = {2400, 1520};
  w->scale_factor = 2.0;
  harness.backend().set_monitors({Monitor{"DP-1", {0, 0}, {3840, 2160}, 2.0}});

  const std::thread::id main_id = std::this_thread::get_id();
  std::atomic<bool> done{false};
  // Placeholder values that the worker overwrites; they are read only after join.
  Result<bool> visible = false;
  Result<PhysicalSize> size = PhysicalSize{};
  Result<std::vector<Monitor>> monitors = std::vector<Monitor>{};
  Result<bool> failing = false;
  std::thread::id ran_on;
  Status ran;
  // The worker copies the handle; each query below blocks until the test thread answers it by
  // pumping.
  std::thread worker([&, app = harness.app()] {
    Window window = *app.get_window("main");
    visible = window.is_visible();
    size = window.inner_size();
    monitors = app.available_monitors();
    // Fails, because the test thread sets a failure for is_fullscreen before it starts pumping,
    // and the query is answered only during pumping.
    failing = window.is_fullscreen();
    // The closure runs on the thread that pumps, so ran_on should equal the test thread's id.
    ran = app.run_on_main_thread([&] { ran_on = std::this_thread::get_id(); });
    done = true;
  });
  // The worker blocks on each answer; the main thread answers as it pumps.
  harness.backend().fail("is_fullscreen", "no answer from the window system");
  // Pumps until the worker has finished all its calls.
  EXPECT_TRUE(harness.pump_until([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(visible.ok());
  EXPECT_TRUE(*visible);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, (PhysicalSize{2400, 1520}));
  ASSERT_TRUE(monitors.ok());
  EXPECT_EQ(monitors->size(), 1u);
  // The backend's failure text reaches the worker unchanged.
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(failing.error().text(), "no answer from the window system");
  EXPECT_TRUE(ran.ok());
  EXPECT_EQ(ran_on, main_id);
}

TEST_F(AppTest, WindowEventsReachTheApplicationHandlerAndTheCloseGuardHolds) {
  // Builds two windows, main and other, so close and focus events can be told apart by label.
  build([](AppHandle app) -> Status {
    WindowSpec other = main_window_spec();
    other.label = "other";
    if (!app.build_webview_window(main_window_spec()).ok()) return err("main");
    if (!app.build_webview_window(other).ok()) return err("other");
    return {};
  });
  start();
  // keep_open is still set, so the first close of main is prevented.
  EXPECT_TRUE(harness.close_requested("main").close_prevented());
  harness.focused("other", true);
  // From here the handler lets close requests through.
  keep_open = false;
  EXPECT_FALSE(harness.close_requested("other").close_prevented());
  WindowEvent destroyed;
  destroyed.kind = WindowEventKind::Destroyed;
  // The Destroyed event is what removes other from the app.
  harness.window_event("other", destroyed);
  auto entries = log->entries();
  std::vector<std::string> events;
  for (const auto& e : entries) {
    if (e.rfind("window-event:", 0) == 0) events.push_back(e);
  }
  // Four events reached the handler: main's close, then other's focus, close and destroy.
  EXPECT_EQ(events, (std::vector<std::string>{"window-event:main", "window-event:other",
                                              "window-event:other", "window-event:other"}));
  EXPECT_TRUE(harness.app().get_window("main").has_value());
  EXPECT_FALSE(harness.app().get_window("other").has_value());
  // The destroyed window is gone with its backend window: a handle kept from before gets the
  // missing-window error, its messages go nowhere, and the label is free again.
  EXPECT_EQ(harness.backend().window("other"), nullptr);
  EXPECT_EQ(harness.window_labels(), (std::vector<std::string>{"main"}));
  // Clears the backend's message list so that only what follows is checked.
  harness.backend().clear_messages();
  // Rebuilds a window under the freed label other and keeps its handle.
  Window stale = [&] {
    WindowSpec again = main_window_spec();
    again.label = "other";
    Result<Window> built = harness.app().build_webview_window(again);
    EXPECT_TRUE(built.ok());
    return *built;
  }();
  // Destroys the rebuilt window too, so stale now names a label the app no longer has.
  harness.window_event("other", destroyed);
  Result<bool> visible = stale.is_visible();
  ASSERT_FALSE(visible.ok());
  EXPECT_EQ(visible.error().text(), "no window with the label `other`");
  // Posting still succeeds, but after the pump the title message has no window to reach.
  EXPECT_TRUE(stale.set_title("Gone").ok());
  harness.pump();
  // Only the rebuilt window's creation is recorded since the clear; no set_title follows it.
  EXPECT_EQ(harness.backend().messages(),
            (std::vector<HeadlessMessage>{
                {"create_window", "other", testing::url(testing::PROD_URL).href()}}));
}

TEST_F(AppTest, WindowsAreBuiltOnTheMainThreadOnceWithThePageApi) {
  build();
  start();
  AppHandle app = harness.app();
  WindowSpec spec = main_window_spec();
  spec.init_scripts = {"/* link interception */", "/* title sync */"};
  spec.user_agent = "Test UA";
  // Built on the test thread, which is the main thread here.
  ASSERT_TRUE(app.build_webview_window(spec).ok());
  // A second window under the label main is refused by name.
  Result<Window> again = app.build_webview_window(main_window_spec());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "a window with the label `main` already exists");

  // Starts as an error so the check fails if the thread never assigned it.
  Result<Window> off_thread = Error("not run");
  std::thread([&] {
    WindowSpec other = main_window_spec();
    other.label = "other";
    // The same call from another thread is refused, whatever the label.
    off_thread = app.build_webview_window(other);
  }).join();
  ASSERT_FALSE(off_thread.ok());
  EXPECT_EQ(off_thread.error().text(), "building a window is only possible on the main thread");

  // The backend saw exactly one build, with the spec's address, init scripts and user agent, and a
  // window that starts hidden.
  auto built = harness.backend().built_windows();
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].window.label, "main");
  EXPECT_EQ(built[0].window.url.href(), testing::PROD_URL);
  EXPECT_EQ(built[0].window.init_scripts, spec.init_scripts);
  EXPECT_EQ(built[0].window.user_agent, "Test UA");
  EXPECT_FALSE(built[0].window.visible);
  // Each window receives the invoke key and the page-API scripts from the app context; the key is
  // checked for length only.
  EXPECT_EQ(built[0].invoke_key, harness.invoke_key());
  EXPECT_EQ(built[0].page_api_scripts, harness.app().context().page_api_scripts);
  EXPECT_EQ(harness.invoke_key().size(), 64u);

  // Makes the backend's next window creation fail, to check that its error text is passed through
  // unchanged.
  harness.backend().fail("create_window", "the window system refused");
  WindowSpec failing = main_window_spec();
  failing.label = "failing";
  Result<Window> refused = app.build_webview_window(failing);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "the window system refused");
  // A window whose creation failed is not registered under its label.
  EXPECT_FALSE(app.get_window("failing").has_value());
}

// A navigation rule that records each address ("nav:<address>") and lets only the app's host in.
NavigationHandler app_host_only(std::shared_ptr<Recorder> seen) {
  // The recorder is captured by value, so the rule keeps it alive for as long as the window holds
  // the rule.
  return [seen](const Url& target) {
    seen->add("nav:" + target.href());
    return target.hostname() == testing::APP_HOST;
  };
}

TEST_F(AppTest, WebViewEventsReachTheWindowsHandlersWithTheWindow) {
  auto seen = std::make_shared<Recorder>();
  build([seen](AppHandle app) -> Status {
    WindowSpec spec = main_window_spec();
    spec.on_navigation = app_host_only(seen);
    // Logs "<label>:started:" or "<label>:finished:" with the address, so the window reaching the
    // handler is checked too.
    spec.on_page_load = [seen](Window& webview, const Url& u, PageLoadEvent event) {
      seen->add(webview.label() + (event == PageLoadEvent::Started ? ":started:" : ":finished:") +
                u.href());
    };
    // Only a DownloadRequested is accepted; its destination is rewritten and true returned, any
    // other event returns false.
    spec.on_download = [seen](Window&, DownloadEvent& event) {
      auto* requested = std::get_if<DownloadRequested>(&event);
      if (requested) requested->destination = "/downloads/report (1).pdf";
      return requested != nullptr;
    };
    // Allows only the microphone, and only when the top page's host is the app's; any other kind,
    // host or a missing top page is denied.
    spec.on_media_permission = [](const std::optional<Url>& top, MediaKind kind) {
      return kind == MediaKind::Microphone && top && top->hostname() == "app.example.test"
                 ? PermissionDecision::Allow
                 : PermissionDecision::Deny;
    };
    return app.build_webview_window(spec).ok() ? Status{} : err("no window");
  });
  start();
  EXPECT_TRUE(harness.navigation("main", url("https://app.example.test/chat")));
  EXPECT_FALSE(harness.navigation("main", url("https://elsewhere.test/")));
  harness.load_page("main", url("https://app.example.test/chat"));
  // The event is passed by reference, so the handler's new destination is visible here afterwards.
  DownloadEvent download =
      DownloadRequested{url("https://app.example.test/r.pdf"), "/downloads/r.pdf"};
  EXPECT_TRUE(harness.download("main", download));
  EXPECT_EQ(std::get<DownloadRequested>(download).destination, "/downloads/report (1).pdf");
  // The handler hears the top page's address as the backend gave it.
  const Url chat = url("https://app.example.test/chat");
  EXPECT_EQ(harness.media_permission("main", chat, MediaKind::Microphone),
            PermissionDecision::Allow);
  EXPECT_EQ(harness.media_permission("main", chat, MediaKind::Camera), PermissionDecision::Deny);
  EXPECT_EQ(harness.media_permission("main", url("https://elsewhere.test/"), MediaKind::Microphone),
            PermissionDecision::Deny);
  EXPECT_EQ(harness.media_permission("main", std::nullopt, MediaKind::Microphone),
            PermissionDecision::Deny);
  // A window without handlers: navigation goes on, media is left to the system.
  EXPECT_TRUE(harness.navigation("nowhere", url("https://elsewhere.test/")));
  EXPECT_EQ(harness.media_permission("nowhere", chat, MediaKind::Camera),
            PermissionDecision::Default);
  // Only the two navigation checks and the one page load are logged; the download and media
  // handlers add nothing.
  EXPECT_EQ(seen->entries(), (std::vector<std::string>{
                                 "nav:https://app.example.test/chat", "nav:https://elsewhere.test/",
                                 "main:started:https://app.example.test/chat",
                                 "main:finished:https://app.example.test/chat"}));
  // The window's address is the page last loaded.
  Result<Url> address = harness.app().get_window("main")->url();
  ASSERT_TRUE(address.ok());
  EXPECT_EQ(address->href(), "https://app.example.test/chat");
}

TEST_F(AppTest, ANewWindowRequestIsAskedOfTheNavigationRulesFirst) {
  auto seen = std::make_shared<Recorder>();
  build([seen](AppHandle app) -> Status {
    WindowSpec spec = main_window_spec();
    spec.on_navigation = app_host_only(seen);
    // Records the window and target of every request that reaches it.
    spec.on_new_window = [seen](Window& webview, const Url& target) {
      seen->add("new window of " + webview.label() + ":" + target.href());
    };
    if (!app.build_webview_window(spec).ok()) return err("no window");
    WindowSpec plain = main_window_spec();
    plain.label = "plain";
    return app.build_webview_window(plain).ok() ? Status{} : err("no second window");
  });
  start();
  // The first request is allowed by the navigation rule and reaches on_new_window; the second is
  // denied and stops after the rule's log entry.
  harness.new_window_request("main", url("https://app.example.test/report"));
  harness.new_window_request("main", url("https://elsewhere.test/"));
  // Without a handler an allowed request ends there; the shell never opens a window.
  harness.new_window_request("plain", url("https://app.example.test/report"));
  // plain has no navigation rule, so nothing is logged for it, and the unknown label logs nothing
  // either.
  harness.new_window_request("nowhere", url("https://app.example.test/report"));
  EXPECT_EQ(seen->entries(),
            (std::vector<std::string>{"nav:https://app.example.test/report",
                                      "new window of main:https://app.example.test/report",
                                      "nav:https://elsewhere.test/"}));
  // No window was opened by any of the requests.
  EXPECT_EQ(harness.window_labels(), (std::vector<std::string>{"main", "plain"}));
}

TEST_F(AppTest, MenuItemsChangeOnTheMainThreadOnlyAndChoicesReachTheHandler) {
  build();
  start();
  AppHandle app = harness.app();
  // Refused because the accelerator text has no known key.
  Result<MenuItem> bad = app.create_menu_item("zoom-in", "Zoom In", true, "CmdOrCtrl+Banana");
  ASSERT_FALSE(bad.ok());
  Result<MenuItem> check =
      app.create_menu_item("check-for-updates", "Check for Updates…", true, std::nullopt);
  Result<MenuItem> restart =
      app.create_menu_item("restart-to-update", "Restart to Update", false, std::nullopt);
  Result<MenuItem> reload = app.create_menu_item("reload", "Reload", true, "CmdOrCtrl+R");
  ASSERT_TRUE(check.ok() && restart.ok() && reload.ok());
  // An id already made is refused.
  EXPECT_FALSE(app.create_menu_item("reload", "Again", true, std::nullopt).ok());
  MenuBar bar{{Submenu{"Velto", {StandardItem::About, Separator{}, *check, *restart}},
               Submenu{"View", {*reload}}}};
  ASSERT_TRUE(app.set_app_menu(bar).ok());
  // The backend gets the bar as plain values, each item with its whole state.
  const Accelerator ctrl_r{.primary = true, .key = Accelerator::Character{'r'}};
  const MenuModel expected{
      {MenuModelSubmenu{"Velto",
                        {StandardItem::About, Separator{},
                         MenuModelItem{"check-for-updates", "Check for Updates…", true, {}},
                         MenuModelItem{"restart-to-update", "Restart to Update", false, {}}}},
       MenuModelSubmenu{"View", {MenuModelItem{"reload", "Reload", true, ctrl_r}}}}};
  ASSERT_EQ(harness.backend().menus().size(), 1u);
  EXPECT_TRUE(harness.backend().menus()[0] == expected);
  // An item the application did not make, or one placed twice, is refused.
  EXPECT_FALSE(app.set_app_menu(MenuBar{{Submenu{"View", {*reload, *reload}}}}).ok());
  // The refused bar was never sent to the backend.
  EXPECT_EQ(harness.backend().menus().size(), 1u);

  // From another thread a change must go through the main thread.
  Status direct, through;
  std::atomic<bool> done{false};
  std::thread worker([&, item = *restart, app] {
    // Changing an item directly from the worker is refused; the same change sent through
    // run_on_main_thread succeeds.
    direct = item.set_enabled(true);
    through = app.run_on_main_thread([item] {
      (void)item.set_text("Restart to Update 2.0");
      (void)item.set_enabled(true);
    });
    done = true;
  });
  EXPECT_TRUE(harness.pump_until([&] { return done.load(); }));
  worker.join();
  EXPECT_FALSE(direct.ok());
  EXPECT_TRUE(through.ok());
  // The core's state and the backend's view agree.
  EXPECT_TRUE(*restart->is_enabled());
  EXPECT_EQ(*restart->text(), "Restart to Update 2.0");
  EXPECT_TRUE(harness.backend().menu_items()["restart-to-update"].enabled);
  EXPECT_EQ(harness.backend().menu_items()["restart-to-update"].text, "Restart to Update 2.0");

  auto chosen = std::make_shared<Recorder>();
  // The standard About item reaches the handler with the id about, like items the app made.
  app.set_menu_event_handler([chosen](AppHandle, const std::string& id) { chosen->add(id); });
  harness.menu_choice("reload");
  harness.menu_choice("about");
  EXPECT_EQ(chosen->entries(), (std::vector<std::string>{"reload", "about"}));
}

// One parser reads an accelerator into the value that every backend maps; its canonical text
// shows what it understood.
TEST(Accelerator, ReadsTheMenusFormsIntoOneValue) {
  // Each case is parsed, compared with its canonical text, and the canonical text is parsed again
  // to check that it gives an equal value.
  struct Case {
    const char* text;
    const char* canonical;
  };
  // Aliases fold into one name: Meta, Super and Command become Cmd, Option becomes Alt, Plus
  // becomes +, Return becomes Enter, Esc becomes Escape, and matching ignores case.
  for (const Case& c : {Case{"CmdOrCtrl+,", "CmdOrCtrl+,"},
                        Case{"CmdOrCtrl+N", "CmdOrCtrl+N"},
                        Case{"CmdOrCtrl+Shift+R", "CmdOrCtrl+Shift+R"},
                        Case{"cmdorctrl+shift+r", "CmdOrCtrl+Shift+R"},
                        Case{"CommandOrControl+R", "CmdOrCtrl+R"},
                        Case{"CmdOrControl+R", "CmdOrCtrl+R"},
                        Case{"CommandOrCtrl+R", "CmdOrCtrl+R"},
                        Case{"CmdOrCtrl+=", "CmdOrCtrl+="},
                        Case{"CmdOrCtrl+-", "CmdOrCtrl+-"},
                        Case{"CmdOrCtrl+0", "CmdOrCtrl+0"},
                        Case{"CmdOrCtrl++", "CmdOrCtrl++"},
                        Case{"Ctrl+Plus", "Ctrl++"},
                        Case{"Meta+K", "Cmd+K"},
                        Case{"Super+K", "Cmd+K"},
                        Case{"Command+K", "Cmd+K"},
                        Case{"Option+F4", "Alt+F4"},
                        Case{"F11", "F11"},
                        Case{"Shift+Return", "Shift+Enter"},
                        Case{"Esc", "Escape"},
                        Case{"+", "+"},
                        Case{"ArrowLeft", "Left"}}) {
    SCOPED_TRACE(c.text);
    Result<Accelerator> parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    EXPECT_EQ(accelerator_text(*parsed), c.canonical);
    EXPECT_TRUE(*parse_accelerator(accelerator_text(*parsed)) == *parsed);
  }
}

TEST(Accelerator, RefusesMalformedTextsWithTheReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Every message has the form "invalid accelerator `<text>`: <reason>".
  for (const Case& c :
       {Case{"", "it is empty"}, Case{"CmdOrCtrl", "it has modifiers but no key"},
        Case{"CmdOrCtrl+", "no key after the last `+`"}, Case{"+R", "an empty part"},
        Case{"CmdOrCtrl++R", "an empty part"}, Case{"++", "an empty part"},
        Case{"Hyper+R", "`Hyper` is not a modifier"}, Case{"AltGr+R", "`AltGr` is not a modifier"},
        Case{"CmdOrCtrl+Shift+Shift+R", "a modifier appears twice"},
        Case{"Ctrl+Control+R", "a modifier appears twice"},
        Case{"CmdOrCtrl+RR", "`RR` is not a key"}, Case{"F0", "`F0` is not a key"},
        Case{"F25", "`F25` is not a key"}, Case{"F01", "`F01` is not a key"},
        Case{"CmdOrCtrl+é", "`é` is not a key"},
        Case{"CmdOrCtrl+Banana", "`Banana` is not a key"}}) {
    SCOPED_TRACE(c.text);
    Result<Accelerator> parsed = parse_accelerator(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().text(),
              "invalid accelerator `" + std::string(c.text) + "`: " + c.reason);
  }
}

TEST_F(AppTest, DeepLinksReachTheComponentsAndEventsReachNativeListeners) {
  build();
  start();
  auto heard = std::make_shared<Recorder>();
  // A native listener is registered for one event name and logs each payload as serialised JSON.
  harness.app().listen("deep-link://new-url",
                       [heard](const std::string& payload) { heard->add(payload); });
  // Opening two addresses reaches each component as "urls:2" and nothing reaches the native
  // listener: it hears only the two emits below.
  harness.open_urls({"velto://open/x", "velto://auth/y"});
  ASSERT_TRUE(
      harness.app().emit("deep-link://new-url", nlohmann::json::array({"velto://open/x"})).ok());
  // An event under another name is emitted without error but is not heard by this listener.
  ASSERT_TRUE(harness.app().emit("other://event", 1).ok());
  // From another thread too.
  std::thread([app = harness.app()] {
    (void)app.emit("deep-link://new-url", nlohmann::json::array());
  }).join();
  EXPECT_EQ(heard->entries(), (std::vector<std::string>{R"(["velto://open/x"])", "[]"}));
  auto entries = log->entries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "first:urls:2"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "second:urls:2"), entries.end());
}

TEST_F(AppTest, FoldersComeFromTheBackendWithTheConfiguredIdentifier) {
  build();
  AppHandle app = harness.app();
  // Before the backend has a data folder, the request fails.
  Result<std::filesystem::path> none = app.app_data_dir();
  EXPECT_FALSE(none.ok());
  harness.backend().set_app_data_dir(
      std::filesystem::path("/home/u/.local/share/ai.morvanto.desktop"));
  harness.backend().set_download_dir(std::filesystem::path("/home/u/Downloads"));
  EXPECT_EQ(*app.app_data_dir(), "/home/u/.local/share/ai.morvanto.desktop");
  EXPECT_EQ(*app.download_dir(), "/home/u/Downloads");
  auto asked = harness.backend().app_data_dir_requests();
  ASSERT_FALSE(asked.empty());
  // The backend was asked for the data folder with the identifier from the configuration.
  EXPECT_EQ(asked.back(), app.context().config.identifier);
}

}  // namespace
}  // namespace velto::shell
