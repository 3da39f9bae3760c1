// The application's page commands as pages call them through the command bridge, on the headless
// backend: their replies, the order in which they read their inputs, and what they change.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/commands.h"
#include "lib/deep_links.h"
#include "lib/setup.h"
#include "lib/states.h"
#include "lib_fixture.h"
#include "shell/app_core.h"
#include "shell/components/components.h"
#include "updater/state.h"

namespace velto::lib {
namespace {

using shell::HeadlessHarness;
using shell::PageReply;
using test::Messages;
using test::url;

// The main window opens this address, it is the one page passed to make_allowed_hosts, and call()
// uses it as the default calling page.
constexpr const char* APP_PAGE = "https://app.velto.test/dashboard";
// The exact compact text the sign-in commands resolve with. It is kept as text so the test can
// find it byte for byte in what is sent to the page, not just compare it as JSON.
constexpr const char* SIGN_IN_UNAVAILABLE =
    R"({"error":{"code":"not_available","message":"Native sign-in is only available in the Mac App )"
    R"(Store build of Velto"}})";

// A headless application with the deep-link component and the library's invoke handler. Options
// can leave out the managed states, the main window or the updater state, so tests can see which
// failure a command reports.
class Commands : public ::testing::Test {
 protected:
  struct Options {
    bool states = true;
    bool window = true;
    bool updater = true;
  };
  // Setup runs these steps in order: the allowed hosts and stash, then the updater state, then the
  // main window, then the deep-link listener. After start and the page load, the messages are
  // cleared so each test sees only those its own calls cause.
  void start(Options options) {
    shell::Builder builder;
    builder.add_component(shell::make_deep_link_component());
    builder.invoke_handler(invoke_handler);
    builder.setup([options](shell::AppHandle app) -> Status {
      if (options.states) {
        app.manage(make_allowed_hosts("app.velto.test", url(APP_PAGE)));
        app.manage(DeepLinkStash{});
      }
      if (options.updater) {
        // The check item is created enabled and the restart item disabled. If either fails, setup
        // returns an error and the ASSERT on build fails the test.
        auto check = app.create_menu_item("check-for-updates", "Check for Updates…", true, {});
        auto restart = app.create_menu_item("restart-to-update", "Restart to Update", false, {});
        if (!check || !restart) return err("no update menu items");
        app.manage_shared(std::make_shared<updater::UpdaterState>(*check, *restart));
      }
      if (options.window) {
        shell::WindowSpec spec;
        spec.label = "main";
        spec.url = url(APP_PAGE);
        spec.title = "Velto";
        if (auto built = app.build_webview_window(spec); !built) return built.error();
      }
      register_deep_link_listener(app);
      return {};
    });
    ASSERT_TRUE(h.build(std::move(builder)).ok());
    h.start();
    if (options.window) h.load_page("main", url(APP_PAGE));
    h.pump();
    h.backend().clear_messages();
  }
  void start() { start(Options{}); }

  // Invokes the command on window "main", by default as a remote page at APP_PAGE. It pumps before
  // returning, so the reply and any backend messages are in place when the caller looks.
  PageReply call(const std::string& command, const nlohmann::json& args = nlohmann::json::object(),
                 shell::CallingPage page = HeadlessHarness::remote_page(url(APP_PAGE))) {
    PageReply reply = h.invoke("main", page, command, args);
    h.pump();
    return reply;
  }
  std::string title() { return h.backend().window("main")->title; }
  // This dereferences try_state without a check, so it is usable only when start() managed the
  // updater state.
  updater::UpdaterState& updater() { return *h.app().try_state<updater::UpdaterState>(); }
  Messages messages(const std::string& op) { return h.backend().messages(op); }

  HeadlessHarness h{test::make_context()};
};

void expect_null(const PageReply& reply) {
  EXPECT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.payload, nullptr);
}

void expect_error(const PageReply& reply, const std::string& text) {
  EXPECT_FALSE(reply.ok) << reply.payload.dump();
  EXPECT_EQ(reply.error, text);
}

// update_state answers null unless ready is set and a version is stored. The first three calls
// check ready alone, the version alone, then both missing, and only the fourth gets the version.
TEST_F(Commands, UpdateStateAnswersTheWaitingVersionOnly) {
  start();
  expect_null(call("update_state"));
  updater().ready = true;  // ready, but no version stored
  expect_null(call("update_state"));
  updater().ready = false;
  *updater().installed_version.lock() = "1.4.0";  // stored, not ready yet
  expect_null(call("update_state"));
  updater().ready = true;
  PageReply waiting = call("update_state");
  ASSERT_TRUE(waiting.ok) << waiting.error;
  EXPECT_EQ(waiting.payload, (nlohmann::json{{"version", "1.4.0"}}));
  // The payload is also checked in the text sent to the page, as a compact {"version":"1.4.0"}.
  EXPECT_NE(
      h.backend().window("main")->sent_to_page.back().find(R"("payload":{"version":"1.4.0"})"),
      std::string::npos);

  // An earlier holder failed: the stored text is used all the same.
  test::poison(updater().installed_version, [](auto& held) { held = "1.5.0"; });
  // poison stored 1.5.0 while leaving the lock poisoned, and the command still reads that value.
  ASSERT_TRUE(updater().installed_version.is_poisoned());
  EXPECT_EQ(call("update_state").payload, (nlohmann::json{{"version", "1.5.0"}}));
}

// Without a waiting update, the error leaves the loop running and nothing relaunches. With a
// version stored and ready set, the reply is null, the loop ends and exactly one relaunch is
// recorded.
TEST_F(Commands, RestartToUpdateRestartsOnlyWithAnUpdateWaiting) {
  start();
  expect_error(call("restart_to_update"), "no update is installed");
  EXPECT_FALSE(h.loop_ended());
  EXPECT_EQ(h.backend().relaunches(), 0);

  *updater().installed_version.lock() = "1.4.0";
  updater().ready = true;
  expect_null(call("restart_to_update"));
  ASSERT_TRUE(h.loop_ended());
  EXPECT_EQ(h.backend().relaunches(), 1);
}

// Without UpdaterState, both update commands reply with the state error that names the type, and
// the application keeps running.
TEST_F(Commands, WithoutTheUpdaterStateTheUpdateCommandsFail) {
  start(Options{.states = true, .window = true, .updater = false});
  for (const char* command : {"update_state", "restart_to_update"}) {
    SCOPED_TRACE(command);
    expect_error(call(command),
                 "state() called before manage() for velto_desktop_lib::updater::UpdaterState");
  }
  EXPECT_FALSE(h.loop_ended());
}

// A missing count, a null count, 0 or only an unrelated key each clear the badge ("none"). 7 and
// the largest unsigned 32-bit value, 4294967295, are shown as text. Messages are cleared per case,
// so exactly one set_dock_badge message is expected.
TEST_F(Commands, SetBadgeCountTakesAnOptionalUnsigned32BitCount) {
  start();
  struct Case {
    nlohmann::json args;
    std::string badge;  // the dock badge message, "none" to clear
  };
  for (const Case& c :
       {Case{nlohmann::json::object(), "none"}, Case{{{"count", nullptr}}, "none"},
        Case{{{"count", 0}}, "none"}, Case{{{"count", 7}}, "7"},
        Case{{{"count", 4294967295u}}, "4294967295"}, Case{{{"other", 3}}, "none"}}) {
    SCOPED_TRACE(c.args.dump());
    h.backend().clear_messages();
    expect_null(call("set_badge_count", c.args));
    EXPECT_EQ(messages("set_dock_badge"), (Messages{{"set_dock_badge", "", c.badge}}));
  }

  const std::string prefix = "invalid args `count` for command `set_badge_count`: ";
  // Each of these is rejected: -1, 4294967296 (one past the largest 32-bit value), a fraction, a
  // numeric string and a boolean. rfind(prefix, 0) == 0 checks only that the error starts with the
  // prefix, and no badge message may follow.
  for (const char* bad : {R"({"count":-1})", R"({"count":4294967296})", R"({"count":1.5})",
                          R"({"count":"3"})", R"({"count":true})"}) {
    SCOPED_TRACE(bad);
    h.backend().clear_messages();
    PageReply reply = call("set_badge_count", nlohmann::json::parse(bad));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error.rfind(prefix, 0), 0u) << reply.error;
    EXPECT_TRUE(messages("set_dock_badge").empty()) << "a rejected call changes nothing";
  }
}

// The middle dot becomes " - ", so "Chat · Velto" is shown as "Chat - Velto". An empty title shows
// just "Velto", and "Inbox" gets " - Velto" added. Each accepted call sends exactly one set_title
// to "main".
TEST_F(Commands, SetWindowTitleCleansTheTitleOfAnAppPage) {
  start();
  expect_null(call("set_window_title", {{"title", "Chat \u00B7 Velto"}}));
  EXPECT_EQ(title(), "Chat - Velto");
  expect_null(call("set_window_title", {{"title", ""}}));
  EXPECT_EQ(title(), "Velto");
  expect_null(call("set_window_title", {{"title", "Inbox"}}));
  EXPECT_EQ(title(), "Inbox - Velto");
  EXPECT_EQ(messages("set_title"), (Messages{{"set_title", "main", "Chat - Velto"},
                                             {"set_title", "main", "Velto"},
                                             {"set_title", "main", "Inbox - Velto"}}));

  // A missing or non-string title is rejected, and the title set before stays in place.
  expect_error(call("set_window_title"),
               "invalid args `title` for command `set_window_title`: command set_window_title "
               "missing required key title");
  expect_error(call("set_window_title", {{"title", 5}}),
               "invalid args `title` for command `set_window_title`: invalid type: integer `5`, "
               "expected a string");
  EXPECT_EQ(title(), "Inbox - Velto");
}

// Only an https page on an allowed host changes the title; the command still answers null.
TEST_F(Commands, SetWindowTitleLeavesTheTitleForAnyOtherAddress) {
  // Each address differs from an https page on exactly app.velto.test in scheme or host, including
  // a longer host that only starts with it. The title stays "Velto" because no call in this test
  // has changed it yet.
  start();
  for (const char* address :
       {"http://app.velto.test/dashboard", "velto-app://localhost/offline.html",
        "https://other.velto.test/", "https://app.velto.test.evil.example/", "about:blank"}) {
    SCOPED_TRACE(address);
    h.backend().window("main")->url = address;
    expect_null(call("set_window_title", {{"title", "Inbox"}}));
    EXPECT_EQ(title(), "Velto");
  }
  // The local offline page passes the manifest and changes nothing either.
  h.backend().window("main")->url = "velto-app://localhost/offline.html";
  expect_null(call("set_window_title", {{"title", "Inbox"}}, HeadlessHarness::local_page()));
  // An address the web view cannot give.
  h.backend().fail("webview_url", "no address yet");
  expect_null(call("set_window_title", {{"title", "Inbox"}}));
  EXPECT_TRUE(messages("set_title").empty());

  // Port, path, query and fragment play no part.
  h.backend().fail("webview_url", std::nullopt);
  h.backend().window("main")->url = "https://app.velto.test:8443/x?y#z";
  expect_null(call("set_window_title", {{"title", "Inbox"}}));
  EXPECT_EQ(title(), "Inbox - Velto");
}

// The list is empty before any link arrives. After one delivered link, the first take returns it
// and the next take is empty again, so taking clears the stash.
TEST_F(Commands, TakePendingDeepLinksTakesTheStashOnce) {
  start();
  EXPECT_EQ(call("take_pending_deep_links").payload, nlohmann::json::array());
  h.open_urls({"velto://auth/callback?code=1#x"});
  h.pump();
  PageReply first = call("take_pending_deep_links");
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.payload, (nlohmann::json{"velto://auth/callback?code=1#x"}));
  EXPECT_EQ(call("take_pending_deep_links").payload, nlohmann::json::array());

  // A poisoned stash answers [] and keeps what it holds.
  h.open_urls({"velto://open/a", "velto://open/a"});
  h.pump();
  DeepLinkStash* stash = h.app().try_state<DeepLinkStash>();
  // With the stash poisoned, the command answers an empty array and leaves both links, the
  // duplicate included, in the stash.
  test::poison(stash->links);
  ASSERT_TRUE(stash->links.is_poisoned());
  EXPECT_EQ(call("take_pending_deep_links").payload, nlohmann::json::array());
  EXPECT_EQ(*stash->links.lock(), (std::vector<std::string>{"velto://open/a", "velto://open/a"}));
}

// Both sign-in commands resolve successfully with the not_available object. auth_web_session still
// needs a string url, as the error cases below show.
TEST_F(Commands, SignInCommandsResolveWithTheStoreOnlyObject) {
  start();
  for (const auto& [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"apple_sign_in", {}}, {"auth_web_session", {{"url", "x"}}}}) {
    SCOPED_TRACE(command);
    // The page's messages are cleared so exactly one message is expected for this call.
    h.backend().window("main")->sent_to_page.clear();
    PageReply reply = call(command, args);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.payload, nlohmann::json::parse(SIGN_IN_UNAVAILABLE));
    // Compact, "code" before "message", exactly as sent.
    const auto& sent = h.backend().window("main")->sent_to_page;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(std::string(R"("payload":)") + SIGN_IN_UNAVAILABLE), std::string::npos)
        << sent[0];
  }
  expect_error(call("auth_web_session"),
               "invalid args `url` for command `auth_web_session`: command auth_web_session "
               "missing required key url");
  expect_error(call("auth_web_session", {{"url", 1}}),
               "invalid args `url` for command `auth_web_session`: invalid type: integer `1`, "
               "expected a string");
}

// With no states managed, set_window_title fails on the missing `hosts` state even though its
// title argument is missing too. This shows the state is read before the arguments.
TEST_F(Commands, MissingWindowOrStateIsTheFirstFailureReported) {
  start(Options{.states = false, .window = true, .updater = true});
  // The state is read before the arguments: a call without a title still names the state.
  expect_error(call("set_window_title"),
               "state not managed for field `hosts` on command `set_window_title`. You must call "
               "`.manage()` before using this command");
  expect_error(call("take_pending_deep_links"),
               "state not managed for field `stash` on command `take_pending_deep_links`. You must "
               "call `.manage()` before using this command");
}

// A call whose web view is not a window's own web view.
TEST_F(Commands, WithoutTheCallingWindowTheWindowCommandsAreRejected) {
  start();
  for (const auto& [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"set_window_title", nlohmann::json::object()}, {"set_badge_count", {{"count", -1}}}}) {
    SCOPED_TRACE(command);
    std::vector<std::string> replies;
    shell::Invoke call{
        std::string(shell::APP_MODULE),
        command,
        args,
        shell::core_of(h.app()).shared_from_this(),
        std::nullopt,
        HeadlessHarness::remote_page(url(APP_PAGE)),
        shell::InvokeResolver([&](bool, std::string body) { replies.push_back(body); }),
        nullptr};
    EXPECT_TRUE(invoke_handler(call));
    EXPECT_EQ(replies, (std::vector<std::string>{"current webview is not a WebviewWindow"}));
  }
  h.pump();
  // After pumping, no backend message appears for either command.
  EXPECT_TRUE(h.backend().messages().empty());
}

// app_commands lists the seven names in this order. Near misses that differ in case, trailing
// space, a dropped or added character, or an empty name are not claimed: invoke_handler returns
// false and the resolver is never called.
TEST(Dispatcher, NamesAreComparedExactly) {
  std::vector<std::string> names;
  for (const auto& command : app_commands()) names.emplace_back(command.name);
  EXPECT_EQ(names, (std::vector<std::string>{"update_state", "apple_sign_in", "set_badge_count",
                                             "set_window_title", "auth_web_session",
                                             "restart_to_update", "take_pending_deep_links"}));
  for (const char* near :
       {"Set_badge_count", "SET_WINDOW_TITLE", "set_badge_count ", "set_badge_coun",
        "apple_sign_in2", "Update_state", "restart_to_update_", ""}) {
    SCOPED_TRACE(near);
    int replies = 0;
    // No app core and an empty page are passed, and the call is still turned away on its name
    // alone.
    shell::Invoke call{std::string(shell::APP_MODULE),
                       near,
                       nlohmann::json::object(),
                       nullptr,
                       std::nullopt,
                       {},
                       shell::InvokeResolver([&](bool, std::string) { ++replies; }),
                       nullptr};
    EXPECT_FALSE(invoke_handler(call));
    EXPECT_EQ(replies, 0) << "the dispatcher leaves the answer to the shell";
  }
}

}  // namespace
}  // namespace velto::lib
