/*
 * Tests the bridge between web pages and the native shell, run in a headless harness: which calls
 * are admitted by invoke key and manifest, how they are dispatched, and how replies and events
 * reach the page. It also covers how page messages are parsed and how waiting calls are bounded
 * and tied to one document. BridgeTest builds an app with the ScopeProbe component, an invoke
 * handler routed to dispatch, and a setup step that builds windows "main" and "other", then starts
 * the harness. Tests send calls through the harness and check replies, page events and the shared
 * Recorder. Calls held by dispatch stay unanswered until answer_held resolves them from another
 * thread, after which the harness must be pumped or waited on to see the replies.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "log_capture.h"
#include "shell/app_core.h"
#include "shell/async_runtime.h"
#include "shell/bridge.h"
#include "shell/headless/headless_harness.h"
#include "shell_fixture.h"

namespace velto::shell {
namespace {

using testing::main_window_spec;
using testing::Recorder;
using testing::test_context;
using testing::url;

// Stands in for the opener component: records what reaches its one command.
class ScopeProbe : public Component {
 public:
  // The Recorder is shared with the fixture, so entries the command adds are visible to the tests.
  explicit ScopeProbe(std::shared_ptr<Recorder> seen) : seen_(std::move(seen)) {}
  // Calls of the form "plugin:opener|<name>" reach this component's table, as
  // TheAdmittingGrantsScopeGoesWithTheCall shows by recording "opener|open_url".
  std::string name() const override { return "opener"; }
  Status init(AppHandle, const nlohmann::json&) override { return {}; }
  const CommandTable& commands() const override { return commands_; }

 private:
  std::shared_ptr<Recorder> seen_;
  // The lambda copies seen_ when commands_ is initialized; seen_ is declared first, so it is
  // already set by then, and the copy keeps the Recorder alive with the table.
  const CommandTable commands_ = {{"open_url", RunsOn::MainThread, [seen = seen_](Invoke& call) {
                                     // The grant's scope is optional: it prints as its number when
                                     // present and "none" otherwise; the opener grant in the
                                     // manifest yields "scope:1".
                                     const auto& scope = call.grant->scope;
                                     seen->add(call.module + "|" + call.name + " scope:" +
                                               (scope ? std::to_string(*scope) : "none"));
                                     // Resolving with null gives the page an ok reply whose
                                     // payload is null.
                                     call.resolver.resolve(nullptr);
                                   }}};
};

// Each test gets a fresh app with windows "main" and "other", an invoke key and an empty Recorder.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() : harness(test_context()) {
    Builder builder;
    builder.add_component(std::make_unique<ScopeProbe>(seen));
    // The handler's bool says whether the call was taken; a false for a name nothing answers
    // becomes the "Command <name> not found" reply.
    builder.invoke_handler([this](Invoke& call) { return dispatch(call); });
    // Builds "main" before "other" and names the window whose build failed in the error, so a
    // failing setup points at it.
    builder.setup([](AppHandle app) -> Status {
      WindowSpec other = main_window_spec();
      other.label = "other";
      if (!app.build_webview_window(main_window_spec()).ok()) return err("main");
      if (!app.build_webview_window(other).ok()) return err("other");
      return {};
    });
    // start follows build; a failed build is only reported here, so later failures in the test may
    // stem from it.
    EXPECT_TRUE(harness.build(std::move(builder)).ok());
    harness.start();
  }

  // The application's dispatcher for these tests; each command shows one way of answering.
  bool dispatch(Invoke& call) {
    // Recorded before any branch, so tests can tell whether a call reached the dispatcher at all,
    // even one later rejected.
    seen->add("dispatch:" + call.key());
    // Application commands arrive under APP_MODULE: a bare key such as "set_window_title" splits
    // to that module, as the BridgeMessages cases show.
    EXPECT_EQ(call.module, APP_MODULE);
    if (call.name == "set_window_title") {
      // A call whose window cannot be resolved is rejected with that error's text and still counts
      // as taken.
      Result<Window> window = calling_window(call);
      if (!window) {
        call.resolver.reject(window.error().text());
        return true;
      }
      // A missing or non-string "title" rejects here; a call carrying raw bytes instead of args
      // fails too, with the text MalformedMessagesNeverReachACommand expects.
      Result<std::string> title = arg_required_string(call, "title");
      if (!title) {
        call.resolver.reject(title.error().text());
        return true;
      }
      seen->add("title:" + *title + "@" + window->label() +
                (call.page.local ? "(local)" : "(" + call.page.url->href() + ")"));
      call.resolver.resolve(nullptr);
      return true;
    }
    // Only the first answer reaches the page: it gets one ok reply with payload 1, and the later
    // resolve and reject are dropped.
    if (call.name == "set_badge_count") {  // answers twice
      call.resolver.resolve(1);
      call.resolver.resolve(2);
      call.resolver.reject("three");
      return true;
    }
    // Taken but never answered: the bridge itself replies "command dropped without a reply", once
    // the resolver is released and the harness pumped.
    if (call.name == "take_pending_deep_links") return true;  // forgets to answer
    if (call.name == "update_state") {  // the test answers later, from another thread
      // The copied resolver keeps the call waiting; each one counts toward its document's bound of
      // waiting calls until answered.
      held.push_back(call.resolver);
      return true;
    }
    if (call.name == "apple_sign_in") {  // a task on the shared runtime answers
      // The main thread's id is captured at dispatch and compared inside the task, so the payload
      // "off the main thread" proves spawn_async ran it elsewhere; a failed spawn returns false,
      // leaving the call untaken.
      Status spawned = spawn_async([resolver = call.resolver, main = std::this_thread::get_id()] {
        resolver.resolve(std::this_thread::get_id() != main ? "off the main thread" : "on it");
      });
      return spawned.ok();
    }
    // The rejection reaches the page and is the call's one reply; returning false afterwards does
    // not add a "not found".
    if (call.name == "restart_to_update") {  // answers, then says it did not take the call
      call.resolver.reject("no update is installed");
      return false;
    }
    return false;
  }

  // Answers the held calls from another thread, as a command on a worker would.
  void answer_held(const nlohmann::json& value) {
    // The vector is moved into the thread and the thread joined, so every resolve has been called
    // before this returns; held is cleared because a moved-from vector is left in an unspecified
    // state.
    std::thread([calls = std::move(held), value] {
      for (const auto& resolver : calls) resolver.resolve(value);
    }).join();
    held.clear();
  }

  // A remote page at the production URL, the origin the manifest admits for application commands
  // in "main".
  CallingPage hosted() const { return HeadlessHarness::remote_page(url(testing::PROD_URL)); }
  CallingPage local() const { return HeadlessHarness::local_page(); }

  // Prints the payload on failure, since an unexpected ok reply carries no error text to show.
  void expect_error(const PageReply& reply, const std::string& text) {
    EXPECT_FALSE(reply.ok) << reply.payload.dump();
    EXPECT_EQ(reply.error, text);
  }

  // A shared_ptr, because ScopeProbe's command table holds its own copy of it.
  std::shared_ptr<Recorder> seen = std::make_shared<Recorder>();
  std::vector<InvokeResolver> held;
  // Declared last, so it is destroyed first, while held and seen still exist for anything it
  // resolves or records on the way down.
  HeadlessHarness harness;
};

// A wrong key of the right length (64 characters), an empty key, and a raw message with no key at
// all get the same ACL error as an unlisted command, and none reaches dispatch.
TEST_F(BridgeTest, WrongOrMissingInvokeKeyIsRefusedAsTheAclWould) {
  uint64_t wrong = harness.send_call("main", hosted(), "set_window_title", {{"title", "x"}},
                                     std::string(64, '0'));
  uint64_t empty = harness.send_call("main", hosted(), "set_window_title", {{"title", "x"}}, "");
  harness.send_page_message("main", hosted(), R"({"id":99,"cmd":"set_window_title","args":{}})");
  // 99 is the id written into the raw message above.
  for (uint64_t id : {wrong, empty, uint64_t{99}}) {
    auto replies = harness.replies("main", id);
    ASSERT_EQ(replies.size(), 1u) << id;
    expect_error(replies[0], "Command set_window_title not allowed by ACL");
  }
  EXPECT_TRUE(seen->entries().empty());
}

// plugin:window|title is refused to the hosted page but granted to local pages, where it answers
// the product name.
TEST_F(BridgeTest, TheManifestDecidesByWindowAndPage) {
  expect_error(harness.invoke("main", hosted(), "plugin:window|title"),
               "Command plugin:window|title not allowed by ACL");
  PageReply title = harness.invoke("main", local(), "plugin:window|title");
  ASSERT_TRUE(title.ok) << title.error;
  EXPECT_EQ(title.payload, "Velto");
  // Only the window "main", and only the hosted origin over https.
  expect_error(harness.invoke("other", hosted(), "set_window_title", {{"title", "x"}}),
               "Command set_window_title not allowed by ACL");
  // The same host over http is refused: the origin includes its scheme.
  expect_error(harness.invoke("main", HeadlessHarness::remote_page(url("http://app.example.test/")),
                              "set_window_title", {{"title", "x"}}),
               "Command set_window_title not allowed by ACL");
  // Admitted: the dispatcher gets the arguments, the calling window and the page.
  PageReply admitted = harness.invoke("main", hosted(), "set_window_title", {{"title", "Inbox"}});
  EXPECT_TRUE(admitted.ok) << admitted.error;
  EXPECT_EQ(admitted.payload, nullptr);
  EXPECT_EQ(seen->entries(),
            (std::vector<std::string>{"dispatch:set_window_title",
                                      "title:Inbox@main(https://app.example.test/dashboard)"}));
}

// These names pass the ACL, but neither a component nor dispatch answers them, so the error is
// "not found" rather than a refusal.
TEST_F(BridgeTest, AnAdmittedNameThatNothingAnswersIsNotFound) {
  expect_error(harness.invoke("main", local(), "plugin:window|is_visible"),
               "Command plugin:window|is_visible not found");
  expect_error(harness.invoke("main", hosted(), "auth_web_session", {{"url", "x"}}),
               "Command auth_web_session not found");
  expect_error(harness.invoke("main", local(), "plugin:notification|notify", {{"title", "t"}}),
               "Command plugin:notification|notify not found");
}

// Local pages can query the app's name and version; ulmora_version also answers config.version.
TEST_F(BridgeTest, CoreQueriesOfLocalPages) {
  const auto& config = harness.app().context().config;
  PageReply name = harness.invoke("main", local(), "plugin:app|name");
  PageReply version = harness.invoke("main", local(), "plugin:app|version");
  PageReply shell_version = harness.invoke("main", local(), "plugin:app|ulmora_version");
  ASSERT_TRUE(name.ok && version.ok && shell_version.ok);
  EXPECT_EQ(name.payload, config.product_name);
  EXPECT_EQ(version.payload, config.version);
  EXPECT_EQ(shell_version.payload, config.version);
  expect_error(harness.invoke("main", hosted(), "plugin:app|version"),
               "Command plugin:app|version not allowed by ACL");
}

// Waiting for each reply before the next call fixes the order in reply_ids as now, late, listen,
// even though late is answered from another thread.
TEST_F(BridgeTest, RepliesTravelWithTheirCallsIdAndEventsWithout) {
  // A backend answers a call on the channel it came by, so each reply names its call; an answer
  // from another thread too.
  uint64_t now = harness.send_call("main", hosted(), "set_window_title", {{"title", "a"}});
  uint64_t late = harness.send_call("main", hosted(), "update_state", {});
  answer_held(nullptr);
  ASSERT_TRUE(harness.wait_reply("main", late).has_value());
  uint64_t listen = harness.send_call("main", hosted(), "plugin:event|listen",
                                      {{"event", "tick"}, {"handler", 5}});
  ASSERT_TRUE(harness.wait_reply("main", listen).has_value());
  EXPECT_EQ(harness.backend().window("main")->reply_ids,
            (std::vector<uint64_t>{now, late, listen}));
  // The page listened for "tick", so the emit reaches it as a page event; reply_ids stays at three
  // because events carry no call id.
  ASSERT_TRUE(harness.app().emit("tick", 1).ok());
  harness.pump();
  ASSERT_EQ(harness.page_events("main").size(), 1u);
  EXPECT_EQ(harness.backend().window("main")->reply_ids.size(), 3u) << "an event is no reply";
}

TEST_F(BridgeTest, EveryCallGetsExactlyOneReply) {
  uint64_t twice = harness.send_call("main", hosted(), "set_badge_count", {{"count", 3}});
  uint64_t forgotten = harness.send_call("main", hosted(), "take_pending_deep_links", {});
  uint64_t late = harness.send_call("main", hosted(), "update_state", {});
  answer_held({{"version", "1.0.0"}});
  uint64_t declined = harness.send_call("main", hosted(), "restart_to_update", {});
  uint64_t async = harness.send_call("main", hosted(), "apple_sign_in", {});
  auto later = harness.wait_reply("main", late);
  auto from_runtime = harness.wait_reply("main", async);
  // Lets the forgotten call's resolver be released and answered, and the declined call's rejection
  // go out.
  harness.pump_for();

  auto r = harness.replies("main", twice);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].ok);
  EXPECT_EQ(r[0].payload, 1);

  r = harness.replies("main", forgotten);
  ASSERT_EQ(r.size(), 1u);
  expect_error(r[0], "command dropped without a reply");

  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->payload, (nlohmann::json{{"version", "1.0.0"}}));
  EXPECT_EQ(harness.replies("main", late).size(), 1u);

  ASSERT_TRUE(from_runtime.has_value());
  EXPECT_EQ(from_runtime->payload, "off the main thread");
  EXPECT_EQ(harness.replies("main", async).size(), 1u);

  r = harness.replies("main", declined);
  ASSERT_EQ(r.size(), 1u);
  expect_error(r[0], "no update is installed");
}

// The scope of the grant that admitted the call is handed to the command: here 1.
TEST_F(BridgeTest, TheAdmittingGrantsScopeGoesWithTheCall) {
  PageReply reply =
      harness.invoke("main", hosted(), "plugin:opener|open_url", {{"url", "https://example.com/"}});
  EXPECT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(seen->entries(), (std::vector<std::string>{"opener|open_url scope:1"}));
}

// Two handlers for one event, each listen answering its handler id, as the payload 7 shows.
TEST_F(BridgeTest, EventsReachOnlyHandlersThatListenedAndAPageLoadClearsThem) {
  PageReply listen = harness.invoke("main", hosted(), "plugin:event|listen",
                                    {{"event", "update://ready"}, {"handler", 7}});
  ASSERT_TRUE(listen.ok) << listen.error;
  EXPECT_EQ(listen.payload, 7);
  ASSERT_TRUE(harness
                  .invoke("main", hosted(), "plugin:event|listen",
                          {{"event", "update://ready"}, {"handler", 8}})
                  .ok);

  AppHandle app = harness.app();
  ASSERT_TRUE(app.emit("update://ready", {{"version", "1.0.0"}}).ok());
  ASSERT_TRUE(app.emit("something://else", 1).ok());
  auto events = harness.page_events("main");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (nlohmann::json{{"kind", "event"},
                                       {"event", "update://ready"},
                                       {"handlers", {7, 8}},
                                       {"payload", {{"version", "1.0.0"}}}}));
  EXPECT_TRUE(harness.page_events("other").empty());

  // Unlisten takes the handler id under "eventId"; afterwards only handler 8 is named.
  ASSERT_TRUE(harness
                  .invoke("main", hosted(), "plugin:event|unlisten",
                          {{"event", "update://ready"}, {"eventId", 7}})
                  .ok);
  // Emitted from another thread: delivered through the main thread.
  std::thread([app] { (void)app.emit("update://ready", {{"version", "1.0.1"}}); }).join();
  harness.pump_for();
  events = harness.page_events("main");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["handlers"], (nlohmann::json{8}));

  // A new document starts: the page's handlers are gone.
  harness.page_load("main", url("https://app.example.test/chat"), PageLoadEvent::Started);
  ASSERT_TRUE(app.emit("update://ready", {{"version", "1.0.2"}}).ok());
  EXPECT_EQ(harness.page_events("main").size(), 2u);
}

TEST_F(BridgeTest, PagesEmitToNativeListenersAndToOneWindow) {
  auto heard = std::make_shared<Recorder>();
  // Native listeners get the payload as JSON text, so {1, 2} arrives as "[1,2]".
  harness.app().listen("local://ping",
                       [heard](const std::string& payload) { heard->add(payload); });
  // The manifest grants the window "main" only.
  ASSERT_FALSE(harness
                   .invoke("other", local(), "plugin:event|listen",
                           {{"event", "local://ping"}, {"handler", 1}})
                   .ok);
  ASSERT_TRUE(harness
                  .invoke("main", local(), "plugin:event|listen",
                          {{"event", "local://ping"}, {"handler", 1}})
                  .ok);
  PageReply emitted = harness.invoke("main", local(), "plugin:event|emit",
                                     {{"event", "local://ping"}, {"payload", {1, 2}}});
  ASSERT_TRUE(emitted.ok) << emitted.error;
  EXPECT_EQ(heard->entries(), (std::vector<std::string>{"[1,2]"}));
  // The page's own handler also hears the emit: one page event for "main".
  ASSERT_EQ(harness.page_events("main").size(), 1u);

  // emit_to names a target window: "main" gets nothing new, and the native listener is not called
  // again.
  PageReply to_other = harness.invoke("main", local(), "plugin:event|emit_to",
                                      {{"target", "other"}, {"event", "local://ping"}});
  ASSERT_TRUE(to_other.ok) << to_other.error;
  EXPECT_EQ(harness.page_events("main").size(), 1u);  // not the target
  EXPECT_EQ(heard->entries().size(), 1u);

  expect_error(harness.invoke("main", hosted(), "plugin:event|emit", {{"event", "local://ping"}}),
               "Command plugin:event|emit not allowed by ACL");
  // A non-string event name passes the ACL and then fails argument checking with this exact text.
  expect_error(harness.invoke("main", hosted(), "plugin:event|listen", {{"event", 3}}),
               "invalid args `event` for command `plugin:event|listen`: expected the event name as "
               "a string");
}

TEST_F(BridgeTest, MalformedMessagesNeverReachACommand) {
  {
    // The capture is scoped so it counts only these three: no id, no command, and a negative id
    // are logged, and none gets a reply.
    velto::testing::LogCapture log;
    harness.send_page_message("main", hosted(), "not json");
    harness.send_page_message("main", hosted(), R"({"cmd":"set_window_title"})");
    harness.send_page_message("main", hosted(), R"({"id":-4,"cmd":"set_window_title"})");
    EXPECT_EQ(log.lines().size(), 3u);
  }
  EXPECT_TRUE(harness.backend().window("main")->sent_to_page.empty());

  // With a readable id but no command name the page does get an error reply, under id 5.
  harness.send_page_message("main", hosted(), R"({"id":5,"key":"k"})");
  expect_error(harness.replies("main", 5).at(0), "malformed command call: no command name");

  // "@@@" is not base64, so the call is answered with an error before dispatch.
  nlohmann::json bad_bytes = {
      {"id", 6}, {"cmd", "set_window_title"}, {"bytes", "@@@"}, {"key", harness.invoke_key()}};
  harness.send_page_message("main", hosted(), bad_bytes.dump());
  expect_error(harness.replies("main", 6).at(0),
               "malformed command call: the raw bytes are not base64");

  // "AQID" decodes to the bytes 1, 2, 3; the call reaches dispatch, where the raw bytes fail the
  // required "title" string.
  nlohmann::json raw = {
      {"id", 7}, {"cmd", "set_window_title"}, {"bytes", "AQID"}, {"key", harness.invoke_key()}};
  harness.send_page_message("main", hosted(), raw.dump());
  expect_error(harness.replies("main", 7).at(0),
               "invalid args `title` for command `set_window_title`: command set_window_title "
               "expected a value for key title but the call carried raw bytes");
  // Only the raw-bytes call was dispatched; every other malformed message stopped in the bridge.
  EXPECT_EQ(seen->entries(), (std::vector<std::string>{"dispatch:set_window_title"}));
}

// A call carries its module, its name and the grant that admitted it, taken apart once.
TEST(BridgeMessages, CommandKeysAreTakenApartIntoModuleAndName) {
  struct Case {
    const char* key;
    const char* module;
    const char* name;
  };
  // A key splits into module and name only after "plugin:" and at the first "|": "plugin:a|b|c"
  // gives module "a" and name "b|c". Without a "|" the whole key is an application command, and an
  // empty module is kept. command_key must rebuild each key exactly.
  for (const Case& c :
       {Case{"set_window_title", "__app-acl__", "set_window_title"},
        Case{"plugin:event|listen", "event", "listen"},
        Case{"plugin:opener|open_url", "opener", "open_url"}, Case{"plugin:a|b|c", "a", "b|c"},
        Case{"plugin:window", "__app-acl__", "plugin:window"}, Case{"plugin:|x", "", "x"}}) {
    SCOPED_TRACE(c.key);
    CommandName split = split_command_key(c.key);
    EXPECT_EQ(split.module, c.module);
    EXPECT_EQ(split.name, c.name);
    EXPECT_EQ(command_key(split.module, split.name), c.key);
  }
}

TEST(BridgeMessages, ParsingReadsOnlyWellFormedFields) {
  PageMessage full = parse_page_message(
      R"({"id":9,"cmd":"plugin:event|listen","key":"k","args":{"event":"e","handler":1}})");
  EXPECT_EQ(full.id, std::optional<uint64_t>(9));
  EXPECT_EQ(full.command, "plugin:event|listen");
  EXPECT_EQ(full.invoke_key, std::optional<std::string>("k"));
  EXPECT_EQ(std::get<nlohmann::json>(full.body), (nlohmann::json{{"event", "e"}, {"handler", 1}}));
  EXPECT_FALSE(full.body_error);

  // "bytes" is decoded from base64 into the body in place of JSON args.
  PageMessage bytes = parse_page_message(R"({"id":1,"cmd":"c","bytes":"AQID"})");
  EXPECT_EQ(std::get<std::vector<uint8_t>>(bytes.body), (std::vector<uint8_t>{1, 2, 3}));

  struct Case {
    const char* text;
    std::optional<uint64_t> id;
    const char* command;
    bool body_error;
    bool not_json = false;
  };
  // The id is kept only as a non-negative integer, and cmd only as a string. A bad "bytes" value
  // sets body_error without making the message an error. When the text is not JSON, the id is
  // recovered by reading the text as far as it goes, and the last "id" read wins, so "x" then 13
  // gives 13 and 12 then "x" gives none.
  for (const Case& c :
       {Case{"", std::nullopt, "", false, true}, Case{"[1]", std::nullopt, "", false},
        Case{R"({"id":-1,"cmd":"c"})", std::nullopt, "c", false},
        Case{R"({"id":1.5,"cmd":"c"})", std::nullopt, "c", false},
        Case{R"({"id":"1","cmd":"c"})", std::nullopt, "c", false},
        Case{R"({"id":2,"cmd":7})", 2, "", false},
        Case{R"({"id":3,"cmd":"c","bytes":"AQI"})", 3, "c", true},
        Case{R"({"id":4,"cmd":"c","bytes":5})", 4, "c", true},
        // Not JSON: the id is read as far as the text goes, and nothing else is taken.
        Case{R"({"id":5,"cmd":"c"} trailing)", 5, "", false, true},
        Case{R"({"id":6,"cmd":"c","args":{"t":"\ud800"},"key":"k"})", 6, "", false, true},
        Case{R"({"id":7,"cmd":"c","args":{"t":"\udc00x"}})", 7, "", false, true},
        Case{R"({"cmd":"c","args":"\ud800","id":8})", std::nullopt, "", false, true},
        Case{R"({"args":{"id":9},"cmd":"c",)", std::nullopt, "", false, true},
        Case{R"({"id":[10],"cmd":)", std::nullopt, "", false, true},
        Case{R"({"id":-11,"cmd":)", std::nullopt, "", false, true},
        Case{R"({"id":12,"id":"x","cmd":)", std::nullopt, "", false, true},
        Case{R"({"id":"x","id":13,"cmd":)", 13, "", false, true},
        Case{R"({"id":14)", 14, "", false, true}}) {
    SCOPED_TRACE(c.text);
    PageMessage m = parse_page_message(c.text);
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.command, c.command);
    EXPECT_EQ(m.body_error.has_value(), c.body_error);
    // Invalid JSON always yields this one error and never a key, so such a call cannot pass the
    // key check.
    if (c.not_json) {
      EXPECT_EQ(m.error, std::optional<std::string>(
                             "malformed command call: the message is not valid JSON"));
      EXPECT_FALSE(m.invoke_key);
    } else {
      EXPECT_FALSE(m.error) << *m.error;
    }
  }
}

// The page's transport appends the key to the call's text as its last member: of members of one
// name the last is the one read, so a key the page wrote itself plays no part, and a text that
// the appended member does not complete stays no message.
TEST(BridgeMessages, TheLastOfMembersOfOneNameIsRead) {
  struct Case {
    const char* text;
    std::optional<std::string> key;
    std::optional<uint64_t> id;
    bool not_json;
  };
  for (const Case& c : {
           // Only top-level members count: a "key" inside args is ignored, and of repeated members
           // the last is read, so "ours" and id 4 win.
           Case{R"({"id":1,"cmd":"c","key":"forged","key":"ours"})", "ours", 1, false},
           Case{R"({"id":2,"cmd":"c","args":{"key":"forged"},"key":"ours"})", "ours", 2, false},
           Case{R"({"id":3,"id":4,"cmd":"c","key":"ours"})", "ours", 4, false},
           // A call text that ends inside a string or an array: the member cannot complete it.
           Case{R"({"id":5,"cmd":"c","t":"},"key":"ours"})", std::nullopt, 5, true},
           Case{R"({"id":6,"cmd":"c","t":[1,"key":"ours"})", std::nullopt, 6, true},
           Case{R"({"id":7,,"key":"ours"})", std::nullopt, 7, true},
       }) {
    SCOPED_TRACE(c.text);
    PageMessage m = parse_page_message(c.text);
    EXPECT_EQ(m.invoke_key, c.key);
    EXPECT_EQ(m.id, c.id);
    EXPECT_EQ(m.error.has_value(), c.not_json);
  }
}

// A message the page's side sent but that does not parse here (a JSON text with a lone surrogate
// escape) is answered at once when its id can be read, and leaves nothing waiting either way.
TEST_F(BridgeTest, EveryUnparsableMessageIsAnsweredAtOnceAndNothingWaits) {
  // Ten thousand messages with a lone surrogate escape, each with a readable id before the fault.
  // Every one gets an immediate error reply and none is kept waiting. COUNT is ten times the bound
  // in the next test, so counting them as waiting calls would have refused most with another
  // error.
  const std::string document = harness.backend().window("main")->document;
  CallingPage page = hosted();
  page.document = document;
  const std::string key = harness.invoke_key();
  constexpr uint64_t COUNT = 10000;
  velto::testing::LogCapture log;
  for (uint64_t id = 1; id <= COUNT; ++id) {
    const std::string message = R"({"id":)" + std::to_string(id) +
                                R"(,"cmd":"set_window_title","args":{"title":"\ud800"},"key":")" +
                                key + R"("})";
    // send_page_message returns the id the bridge read from the text.
    ASSERT_EQ(harness.send_page_message("main", page, message), std::optional<uint64_t>(id));
  }
  // The id after the fault cannot be read: no reply, nothing kept.
  EXPECT_EQ(harness.send_page_message("main", page,
                                      R"({"cmd":"set_window_title","args":"\udfff","id":20001})"),
            std::nullopt);
  harness.pump();
  HeadlessWindow* main = harness.backend().window("main");
  // Replies go out in the order the messages came, one per id.
  ASSERT_EQ(main->reply_ids.size(), COUNT);
  ASSERT_EQ(main->sent_to_page.size(), COUNT);
  for (uint64_t id = 1; id <= COUNT; ++id) {
    ASSERT_EQ(main->reply_ids[id - 1], id);
    ASSERT_EQ(nlohmann::json::parse(main->sent_to_page[id - 1]),
              (nlohmann::json{{"kind", "reply"},
                              {"id", id},
                              {"ok", false},
                              {"error", "malformed command call: the message is not valid JSON"}}))
        << id;
  }
  EXPECT_TRUE(harness.replies("main", 20001).empty());
  // No call of this document is left waiting once every message has been answered.
  EXPECT_EQ(core_of(harness.app()).bridge().waiting_calls("main", document), 0u);
  EXPECT_TRUE(seen->entries().empty()) << "no command ran";
  // Only the message whose id comes after the fault is logged; the answered ones are not.
  EXPECT_EQ(log.lines().size(), 1u) << "the one message without an id is reported";
}

// The calls of one document that wait for their reply are bounded: over the bound a call is
// refused at once, and the document calls again once its calls are answered.
TEST_F(BridgeTest, TheCallsWaitingForAReplyAreBoundedPerDocument) {
  const std::string document = harness.backend().window("main")->document;
  constexpr size_t BOUND = 1000;
  // 1000 held calls reach the bound for this document; none has been answered yet.
  for (size_t i = 0; i < BOUND; ++i) harness.send_call("main", hosted(), "update_state", {});
  ASSERT_EQ(held.size(), BOUND);
  EXPECT_EQ(core_of(harness.app()).bridge().waiting_calls("main", document), BOUND);
  EXPECT_TRUE(harness.backend().window("main")->reply_ids.empty());

  // Call 1001 is refused at once with an error reply and never reaches dispatch.
  const uint64_t over = harness.send_call("main", hosted(), "update_state", {});
  auto refused = harness.replies("main", over);
  ASSERT_EQ(refused.size(), 1u);
  expect_error(refused[0],
               "Command update_state was not run: too many calls of this page wait for a reply");
  EXPECT_EQ(held.size(), BOUND) << "the refused call never reached the dispatcher";

  // Another document of the window has calls of its own.
  CallingPage next = hosted();
  // A different document token has its own count, so this call is held even while "main"'s first
  // document is full.
  next.document = document + "-next";
  harness.send_call("main", next, "update_state", {});
  EXPECT_EQ(held.size(), BOUND + 1);
  EXPECT_EQ(core_of(harness.app()).bridge().waiting_calls("main", next.document), 1u);

  // Answers all 1001 held calls; the page then has 1002 replies: the 1000 held, the refused one
  // and the next document's one.
  answer_held(nullptr);
  harness.pump_until(
      [&] { return core_of(harness.app()).bridge().waiting_calls("main", document) == 0; });
  EXPECT_EQ(core_of(harness.app()).bridge().waiting_calls("main", document), 0u);
  EXPECT_EQ(core_of(harness.app()).bridge().waiting_calls("main", next.document), 0u);
  EXPECT_EQ(harness.backend().window("main")->reply_ids.size(), BOUND + 2);
  // With the count back to zero, a new call is held again instead of refused; held has only it
  // because answer_held cleared the rest.
  const uint64_t again = harness.send_call("main", hosted(), "update_state", {});
  EXPECT_TRUE(harness.replies("main", again).empty()) << "held, not refused";
  EXPECT_EQ(held.size(), 1u);
}

// A reply belongs to the document that made the call: once the top frame has started another
// document, a late reply is dropped, whatever the new document is.
TEST_F(BridgeTest, ALateReplyNeverReachesTheNextDocument) {
  harness.load_page("main", url(testing::PROD_URL));
  uint64_t before = harness.send_call("main", hosted(), "update_state", {});
  ASSERT_EQ(held.size(), 1u);

  // The user goes on to another page of another origin before the answer comes.
  harness.load_page("main", url("https://elsewhere.example/"));
  answer_held({{"version", "1.0.0"}});
  harness.pump_for();
  HeadlessWindow* main = harness.backend().window("main");
  EXPECT_TRUE(harness.replies("main", before).empty());
  EXPECT_TRUE(main->sent_to_page.empty());
  EXPECT_TRUE(main->dropped_for_gone_document.empty()) << "the bridge itself drops it";

  // A call of the new document is answered as usual.
  uint64_t after = harness.send_call("main", hosted(), "update_state", {});
  answer_held(nullptr);
  auto reply = harness.wait_reply("main", after);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->payload, nullptr);
}

// A message that the old document sent just before the new one started may be read after it:
// its reply goes out for the old document's token, which the new document's bridge refuses.
TEST_F(BridgeTest, ACallOfTheOldDocumentReadLateIsAnsweredToThatDocumentOnly) {
  harness.load_page("main", url(testing::PROD_URL));
  // The old document's token is captured before the next load replaces it.
  CallingPage old_document = hosted();
  old_document.document = harness.backend().window("main")->document;
  harness.load_page("main", url("https://app.example.test/next"));

  // Both calls carry the old token. Their two replies and the emitted event go out addressed to
  // that token and are dropped by the window, making three drops and nothing sent.
  uint64_t stale = harness.send_call("main", old_document, "set_window_title", {{"title", "x"}});
  uint64_t listened = harness.send_call("main", old_document, "plugin:event|listen",
                                        {{"event", "update://ready"}, {"handler", 4}});
  ASSERT_TRUE(harness.app().emit("update://ready", {{"version", "1.0.0"}}).ok());
  harness.pump_for();
  HeadlessWindow* main = harness.backend().window("main");
  EXPECT_TRUE(harness.replies("main", stale).empty());
  EXPECT_TRUE(harness.replies("main", listened).empty());
  EXPECT_TRUE(harness.page_events("main").empty());
  EXPECT_EQ(main->dropped_for_gone_document.size(), 3u);
  EXPECT_TRUE(main->sent_to_page.empty());
}

// A window closed while one of its calls waited, and another built under its label: the late
// reply belonged to the window that has gone, and reaches none, even a document of the same token.
TEST_F(BridgeTest, AReplyNeverReachesAWindowBuiltAgainUnderTheSameLabel) {
  harness.load_page("main", url(testing::PROD_URL));
  const std::string document = harness.backend().window("main")->document;
  const uint64_t waiting = harness.send_call("main", hosted(), "update_state", {});
  ASSERT_EQ(held.size(), 1u);

  // Destroying "main" removes it from the backend before it is built again under the same label.
  WindowEvent destroyed;
  destroyed.kind = WindowEventKind::Destroyed;
  harness.window_event("main", destroyed);
  ASSERT_EQ(harness.backend().window("main"), nullptr);
  ASSERT_TRUE(harness.app().build_webview_window(main_window_spec()).ok());
  harness.load_page("main", url(testing::PROD_URL));
  HeadlessWindow* again = harness.backend().window("main");
  ASSERT_NE(again, nullptr);
  // The new window is given the old token, to show that a matching token alone does not route the
  // late reply.
  again->document = document;

  answer_held({{"version", "1.0.0"}});
  harness.pump_for();
  EXPECT_TRUE(harness.replies("main", waiting).empty());
  EXPECT_TRUE(again->sent_to_page.empty());
  EXPECT_TRUE(again->dropped_for_gone_document.empty());
  EXPECT_TRUE(again->reply_ids.empty());
  // The destroyed window's waiting calls are released, so the old token has none left.
  EXPECT_EQ(core_of(harness.app()).bridge().waiting_calls("main", document), 0u);

  // The new window's own calls are answered as usual.
  PageReply reply = harness.invoke("main", hosted(), "set_window_title", {{"title", "Inbox"}});
  EXPECT_TRUE(reply.ok) << reply.error;
}

// Each built application gets a 64-character invoke key of its own; two harnesses never share one
// here.
TEST(BridgeKey, EachApplicationGetsItsOwnKey) {
  HeadlessHarness a(test_context()), b(test_context());
  ASSERT_TRUE(a.build(Builder()).ok());
  ASSERT_TRUE(b.build(Builder()).ok());
  EXPECT_EQ(a.invoke_key().size(), 64u);
  EXPECT_NE(a.invoke_key(), b.invoke_key());
}

}  // namespace
}  // namespace velto::shell
