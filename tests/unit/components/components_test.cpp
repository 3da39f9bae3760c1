// The shell's components on the headless backend: their commands as pages call them, their
// hooks as the shell runs them, and the files they keep.
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.h"
#include "log_capture.h"
#include "shell/components/components.h"
#include "shell_fixture.h"

namespace velto::shell {
namespace {

namespace fs = std::filesystem;
using testing::main_window_spec;
using testing::Recorder;
using testing::test_context;
using testing::url;

// Every page call in this file comes from this remote page, loaded from the test production URL,
// so the grants for that origin decide what is allowed.
CallingPage hosted() {
  return HeadlessHarness::remote_page(url(testing::PROD_URL));
}

// Registers six components; the window-state component takes the given settings, or default
// settings when none are passed.
Builder all_components(WindowStateSettings window_state = {}) {
  Builder builder;
  builder.add_component(make_update_component())
      .add_component(make_dialog_component())
      .add_component(make_deep_link_component())
      .add_component(make_window_state_component(std::move(window_state)))
      .add_component(make_opener_component())
      .add_component(make_notification_component());
  return builder;
}

// Only size, position, visibility and fullscreen are switched off. The flags left on are the ones
// the saved files below hold, "maximized" and "decorated".
WindowStateSettings maximized_and_decorations() {
  WindowStateSettings s;
  s.remember_size = s.remember_position = s.remember_visible = s.remember_fullscreen = false;
  return s;
}

class ComponentsTest : public ::testing::Test {
 protected:
  // The directory name includes the process id and the test name, so parallel runs and separate
  // tests never share a state file. remove_all first clears anything a crashed earlier run left
  // behind.
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("velto-components-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    harness.backend().set_app_data_dir(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The order matters: build registers the components, start runs the shell, and only then can the
  // main window be created. The final pump lets the components' window-creation hooks run before
  // the test looks.
  void start(Builder builder = all_components(maximized_and_decorations())) {
    ASSERT_TRUE(harness.build(std::move(builder)).ok());
    harness.start();
    ASSERT_TRUE(harness.app().build_webview_window(main_window_spec()).ok());
    harness.pump();
  }

  fs::path dir;
  HeadlessHarness harness{test_context()};
};

void expect_error(const PageReply& reply, const std::string& text) {
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, text);
}

TEST_F(ComponentsTest, NotificationCommandsShowSystemNotificationsAndReportAMissingService) {
  start();
  // In the headless backend, the permission checks answer true and "granted" without asking
  // anyone.
  PageReply granted = harness.invoke("main", hosted(), "plugin:notification|is_permission_granted");
  ASSERT_TRUE(granted.ok) << granted.error;
  EXPECT_EQ(granted.payload, true);
  PageReply asked = harness.invoke("main", hosted(), "plugin:notification|request_permission");
  ASSERT_TRUE(asked.ok) << asked.error;
  EXPECT_EQ(asked.payload, "granted");

  PageReply shown = harness.invoke("main", hosted(), "plugin:notification|notify",
                                   {{"title", "Build done"}, {"body", "All green"}});
  ASSERT_TRUE(shown.ok) << shown.error;
  EXPECT_EQ(harness.backend().notifications(),
            (std::vector<std::pair<std::string, std::string>>{{"Build done", "All green"}}));

  // A missing required key is refused before the command runs, with an error naming both the key
  // and the command.
  expect_error(harness.invoke("main", hosted(), "plugin:notification|notify", {{"body", "x"}}),
               "invalid args `title` for command `plugin:notification|notify`: command "
               "plugin:notification|notify missing required key title");
  // A body of the wrong type (a number) is refused as well; only the failure is checked, not the
  // wording.
  PageReply bad_body =
      harness.invoke("main", hosted(), "plugin:notification|notify", {{"title", "t"}, {"body", 3}});
  EXPECT_FALSE(bad_body.ok);

  // No notification service: the page gets the error, the program goes on.
  harness.backend().fail("show_notification", "no notification service");
  // The backend's error text reaches the page unchanged. The count stays at one, so the failed
  // call recorded nothing.
  expect_error(harness.invoke("main", hosted(), "plugin:notification|notify", {{"title", "t"}}),
               "no notification service");
  EXPECT_EQ(harness.backend().notifications().size(), 1u);
}

TEST_F(ComponentsTest, OpenUrlOpensOnlyWhatTheGrantsScopeAllows) {
  start();
  struct Case {
    std::string url;
    bool opened;
  };
  for (const Case& c : {Case{"https://example.com/a?b#c", true}, Case{"http://example.com/", true},
                        Case{"mailto:someone@example.com", false}, Case{"tel:+123", false},
                        Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false}}) {
    SCOPED_TRACE(c.url);
    PageReply reply = harness.invoke("main", hosted(), "plugin:opener|open_url", {{"url", c.url}});
    if (c.opened) {
      EXPECT_TRUE(reply.ok) << reply.error;
      EXPECT_EQ(harness.backend().opened_urls().back(), c.url);
    } else {
      expect_error(reply, "Not allowed to open url " + c.url);
    }
  }
  EXPECT_EQ(harness.backend().opened_urls().size(), 2u);

  // The desktop gets exactly the address that was checked, as the URL parser writes it: no tab,
  // line break or space of the page's text reaches it.
  ASSERT_TRUE(harness
                  .invoke("main", hosted(), "plugin:opener|open_url",
                          {{"url", " HTTPS://Exa\tmple.com/a b\r\n?q=1\n2 "}})
                  .ok);
  // The parser strips leading and trailing spaces, removes tab, CR and LF anywhere, lowers the
  // scheme and host, and percent-encodes the inner space. So "Exa\tmple" becomes "example", and
  // "q=1\n2" becomes "q=12".
  EXPECT_EQ(harness.backend().opened_urls().back(), "https://example.com/a%20b?q=12");

  harness.backend().fail("open_url", "no application opens this address");
  expect_error(
      harness.invoke("main", hosted(), "plugin:opener|open_url", {{"url", "https://example.com/"}}),
      "no application opens this address");
  // An empty argument object is refused for the missing key, like the notify case above.
  expect_error(harness.invoke("main", hosted(), "plugin:opener|open_url", nlohmann::json::object()),
               "invalid args `url` for command `plugin:opener|open_url`: command "
               "plugin:opener|open_url missing required key url");
}

TEST_F(ComponentsTest, DeepLinksOfTheConfiguredSchemeAreEmittedToPagesAndListeners) {
  start();
  auto heard = std::make_shared<Recorder>();
  on_open_url(harness.app(), [heard](const std::string& payload) { heard->add(payload); });
  ASSERT_TRUE(harness
                  .invoke("main", hosted(), "plugin:event|listen",
                          {{"event", "deep-link://new-url"}, {"handler", 4}})
                  .ok);

  harness.open_urls({"velto://open/a", "https://example.com/", "VELTO://auth/b?x=1"});
  harness.pump();
  EXPECT_EQ(heard->entries(),
            (std::vector<std::string>{R"(["velto://open/a","VELTO://auth/b?x=1"])"}));
  auto events = harness.page_events("main");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "deep-link://new-url");
  EXPECT_EQ(events[0]["payload"], (nlohmann::json{"velto://open/a", "VELTO://auth/b?x=1"}));

  // Nothing of the application's scheme: no event at all.
  harness.open_urls({"/home/user/file.txt", "other://x"});
  // A batch with no URL of the application's scheme produces neither a listener call nor a page
  // event, so both counts stay at one.
  harness.pump();
  EXPECT_EQ(heard->entries().size(), 1u);
  EXPECT_EQ(harness.page_events("main").size(), 1u);
}

// A restart starts the program again with what it was started with, but never with a link of
// the application's scheme: that link was delivered once, at the first launch.
TEST_F(ComponentsTest, ARestartCarriesNoDeepLinkOfTheFirstLaunch) {
  harness.backend().set_launch_arguments({"velto://auth/callback?code=1", "--gapplication-service",
                                          "VELTO://open/inbox", "https://example.com/",
                                          "velto:open", "veltox://open/a", "/home/user/file.txt"});
  start();
  harness.app().restart();
  harness.pump();
  ASSERT_TRUE(harness.loop_ended());
  EXPECT_EQ(
      harness.backend().relaunch_arguments(),
      (std::vector<std::vector<std::string>>{{"--gapplication-service", "https://example.com/",
                                              "veltox://open/a", "/home/user/file.txt"}}));
}

// Each notify waits for the notification service on the shell's worker pool, never on a thread of
// its own: a page that sends 1,500 at once while the service hangs gets every call answered, the
// ones over the pool's bound (4 running, 64 waiting) refused at once, and the program goes on.
TEST_F(ComponentsTest, ABurstOfNotificationsIsBoundedAndEveryCallIsAnswered) {
  start();
  harness.backend().hold_notifications(true);
  auto send = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      harness.send_call("main", hosted(), "plugin:notification|notify",
                        {{"title", "n" + std::to_string(i)}});
    }
  };
  // The first four take the pool's four threads; the rest find them busy.
  send(0, 4);
  // Waiting until exactly four are held ensures the pool's threads are busy before the rest
  // arrive, so how many calls are refused does not depend on timing.
  ASSERT_TRUE(harness.pump_until([&] { return harness.backend().held_notifications() == 4; }));
  send(4, 1500);
  harness.pump();
  const std::string refused =
      "Command plugin:notification|notify was not run: the worker queue is full: 64 tasks are "
      "waiting";
  // Every reply so far, by call id (read once: there are many).
  auto replies = [&] {
    std::map<uint64_t, std::vector<nlohmann::json>> by_id;
    for (const std::string& text : harness.backend().window("main")->sent_to_page) {
      nlohmann::json reply = nlohmann::json::parse(text);
      by_id[reply["id"].get<uint64_t>()].push_back(reply);
    }
    return by_id;
  };
  auto early = replies();
  // 4 running and 64 queued are accepted, making 68. The other 1432 are answered at once with the
  // refusal, exactly one reply each.
  EXPECT_EQ(early.size(), 1500u - 68u);
  for (const auto& [id, answers] : early) {
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["error"], refused);
  }

  harness.backend().hold_notifications(false);
  // Once the service is released, the 68 held or queued calls finish, and every one of the 1500
  // ids has a reply.
  ASSERT_TRUE(harness.pump_until([&] { return replies().size() == 1500u; }));
  size_t shown = 0;
  for (const auto& [id, answers] : replies()) {
    ASSERT_EQ(answers.size(), 1u) << id;
    if (answers[0]["ok"] == true) ++shown;
  }
  EXPECT_EQ(shown, 68u);
  EXPECT_EQ(harness.backend().notifications().size(), 68u);
  // The pool recovers after the burst: a later notify succeeds.
  EXPECT_TRUE(
      harness.invoke("main", hosted(), "plugin:notification|notify", {{"title", "after"}}).ok);
}

TEST_F(ComponentsTest, WindowStateAppliesRememberedFlagsAtCreationAndWritesThemAtExit) {
  {
    std::ofstream out(dir / ".window-state.json");
    // The file holds a "width" that is not remembered, plus an entry for a window that is never
    // opened. Both test what survives a save.
    out << R"({"main":{"maximized":true,"decorated":false,"width":5},"other":{"maximized":true}})";
  }
  start();
  auto messages = harness.backend().messages();
  bool maximized = false, undecorated = false;
  for (const auto& m : messages) {
    if (m.label != "main") continue;
    maximized |= m.op == "set_maximized" && m.value == "true";
    undecorated |= m.op == "set_decorations" && m.value == "false";
    // Visibility is off in these settings, so a saved state must never cause a "show".
    EXPECT_NE(m.op, "show") << "visibility is not remembered";
  }
  EXPECT_TRUE(maximized);
  EXPECT_TRUE(undecorated);

  HeadlessWindow* main = harness.backend().window("main");
  ASSERT_NE(main, nullptr);
  // Changing the headless window's flags before exit makes the saved file show the values read at
  // exit, not the ones loaded at start.
  main->maximized = false;
  main->decorated = true;
  EXPECT_EQ(harness.exit(), 0);

  std::ifstream in(dir / ".window-state.json");
  nlohmann::json saved = nlohmann::json::parse(in, nullptr, false);
  // The saved file replaces main's entry with just the remembered flags, dropping "width", but
  // keeps "other" as it was. It is written through a ".part" file, which must be gone afterwards.
  EXPECT_EQ(saved,
            (nlohmann::json::parse(
                R"({"main":{"maximized":false,"decorated":true},"other":{"maximized":true}})")));
  EXPECT_FALSE(fs::exists(dir / ".window-state.json.part"));
}

TEST_F(ComponentsTest, WindowStateSurvivesABrokenFileAndAMissingDataFolder) {
  {
    std::ofstream out(dir / ".window-state.json");
    out << "{not json";
  }
  start();
  // A file that is not JSON is ignored: nothing is applied at creation, and exit writes a fresh
  // state over it.
  EXPECT_TRUE(harness.backend().messages("set_maximized").empty());
  EXPECT_EQ(harness.exit(), 0);
  std::ifstream in(dir / ".window-state.json");
  EXPECT_EQ(nlohmann::json::parse(in, nullptr, false),
            nlohmann::json::parse(R"({"main":{"maximized":false,"decorated":true}})"));

  HeadlessHarness no_folder{test_context()};
  // With no data folder at all, the components must still build, start, create the window and exit
  // with code 0.
  no_folder.backend().set_app_data_dir(Error("the home folder is unknown"));
  ASSERT_TRUE(no_folder.build(all_components(maximized_and_decorations())).ok());
  no_folder.start();
  ASSERT_TRUE(no_folder.app().build_webview_window(main_window_spec()).ok());
  EXPECT_EQ(no_folder.exit(), 0);
}

TEST_F(ComponentsTest, WindowStateReadsOnlyARegularFileAndNeverWritesThroughALink) {
  // What may stand in the state file's place; none of it is read, none of it holds up the start.
  const fs::path file = dir / ".window-state.json";
  const fs::path part = dir / ".window-state.json.part";
  fs::create_directories(dir / "elsewhere");
  {
    std::ofstream out(dir / "elsewhere" / "victim");
    out << R"({"main":{"maximized":true}})";
  }
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string line;  // empty: nothing is said
  };
  const std::string not_regular =
      "saved window state ignored: " + file.string() + " is " + "not a regular file";
  // The first four cases plant something at the state path itself. The last plants a link at the
  // temporary path the save writes through.
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, not_regular},
      {"link to a device", [&] { fs::create_symlink("/dev/zero", file); }, not_regular},
      {"link to a state file", [&] { fs::create_symlink(dir / "elsewhere" / "victim", file); },
       not_regular},
      {"huge file",
       [&] {
         std::ofstream(file) << "{}";
         fs::resize_file(file, 2'000'000'000);  // sparse: nothing is written to the disk
       },
       "saved window state ignored: " + file.string() + " is larger than 1048576 bytes"},
      {"link at the temporary path",
       [&] { fs::create_symlink(dir / "elsewhere" / "victim", part); }, ""},
  };
  // Each case starts from empty paths and runs a fresh harness under a log capture, so it sees
  // only its own log line. No set_maximized proves nothing was read, even though the victim file
  // says maximized.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    fs::remove(part);
    c.plant();
    velto::testing::LogCapture log;
    HeadlessHarness h{test_context()};
    h.backend().set_app_data_dir(dir);
    ASSERT_TRUE(h.build(all_components(maximized_and_decorations())).ok());
    h.start();
    ASSERT_TRUE(h.app().build_webview_window(main_window_spec()).ok());
    h.pump();
    EXPECT_TRUE(h.backend().messages("set_maximized").empty());
    EXPECT_EQ(h.exit(), 0);
    // The log must hold exactly the expected line, or no line at all for the link at the temporary
    // path.
    EXPECT_EQ(log.lines(),
              c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    // The state is written as a file of its own; the planted things are gone or untouched.
    EXPECT_FALSE(fs::is_symlink(file));
    std::ifstream in(file);
    EXPECT_EQ(nlohmann::json::parse(in, nullptr, false),
              nlohmann::json::parse(R"({"main":{"maximized":false,"decorated":true}})"));
    // symlink_status is used so that a dangling link left at the temporary path would still count
    // as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
    // The victim still holds its original text, so no write followed either link.
    std::ifstream victim(dir / "elsewhere" / "victim");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}),
              R"({"main":{"maximized":true}})");
  }
}

TEST_F(ComponentsTest, BlockingShowWaitsOnAWorkerThreadForTheAnswer) {
  start();
  // Scripted answers are used in order: the first dialog gets false and the second gets true.
  harness.backend().script_dialog_answer(false);
  harness.backend().script_dialog_answer(true);
  AppHandle app = harness.app();
  std::optional<Window> parent = app.get_window("main");
  std::atomic<int> answers{0};
  std::vector<bool> results(2);
  // The worker blocks inside blocking_show while the main thread pumps the loop that shows each
  // dialog and delivers the answer. answers counts completed calls for pump_until.
  std::thread worker([&] {
    results[0] = blocking_show(app, MessageDialog{"Update", "Restart now?", std::string("Restart"),
                                                  std::string("Later"), parent});
    ++answers;
    results[1] = blocking_show(
        app, MessageDialog{"Update", "Done", std::nullopt, std::nullopt, std::nullopt});
    ++answers;
  });
  EXPECT_TRUE(harness.pump_until([&] { return answers.load() == 2; }));
  worker.join();
  EXPECT_EQ(results, (std::vector<bool>{false, true}));
  auto dialogs = harness.backend().dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].spec.title, "Update");
  EXPECT_EQ(dialogs[0].spec.text, "Restart now?");
  EXPECT_EQ(dialogs[0].spec.ok_label, "Restart");
  EXPECT_EQ(dialogs[0].spec.cancel_label, "Later");
  // A dialog records its parent window's label when one was passed, and no parent otherwise.
  EXPECT_EQ(dialogs[0].parent, "main");
  EXPECT_FALSE(dialogs[1].parent);

  // Never on the main thread: it would wait for itself.
  EXPECT_FALSE(
      blocking_show(app, MessageDialog{"t", "x", std::nullopt, std::nullopt, std::nullopt}));
  // The main-thread call returns false without showing anything, so the recorded dialogs stay at
  // two.
  EXPECT_EQ(harness.backend().dialogs().size(), 2u);
}

TEST_F(ComponentsTest, UpdateComponentKeepsItsSettingsAndRefusesMalformedOnes) {
  start();
  const UpdateSettings* settings = update_settings(harness.app());
  ASSERT_NE(settings, nullptr);
  // The updater settings come from the context's build settings: one endpoint, the pubkey, and
  // signing required.
  EXPECT_EQ(settings->endpoints,
            (std::vector<std::string>{harness.app().context().settings.update_endpoint}));
  EXPECT_EQ(settings->pubkey, harness.app().context().settings.update_pubkey);
  EXPECT_TRUE(settings->require_signed_version);

  // Each malformed value has the wrong type for its key: a string instead of an array, a number
  // inside the array, a number as pubkey, and a string as the flag. Each one makes the build fail.
  for (const char* bad : {R"({"endpoints":"https://x/"})", R"({"endpoints":[7]})",
                          R"({"pubkey":5})", R"({"requireSignedVersion":"yes"})"}) {
    SCOPED_TRACE(bad);
    // Copies the shared test context and replaces only the updater entry, so each case differs
    // from a valid build by one value.
    AppContext context = *test_context();
    context.config.components["updater"] = nlohmann::json::parse(bad);
    HeadlessHarness h{std::make_shared<const AppContext>(std::move(context))};
    Builder builder;
    builder.add_component(make_update_component());
    EXPECT_FALSE(h.build(std::move(builder)).ok());
  }
}

TEST_F(ComponentsTest, PageCommandsOfOtherComponentsAreRefusedByTheManifest) {
  start();
  // These commands exist in the registered components but are not granted to the remote page, so
  // each one is refused with the same ACL error, and no dialog is shown.
  for (const char* cmd : {"plugin:dialog|message", "plugin:dialog|confirm",
                          "plugin:window-state|save_window_state", "plugin:updater|check"}) {
    SCOPED_TRACE(cmd);
    expect_error(harness.invoke("main", hosted(), cmd, {{"message", "hi"}}),
                 std::string("Command ") + cmd + " not allowed by ACL");
  }
  EXPECT_TRUE(harness.backend().dialogs().empty());
}

}  // namespace
}  // namespace velto::shell
