#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "shell/async_runtime.h"
#include "shell/headless/headless_harness.h"
#include "shell_fixture.h"

namespace velto::shell {
namespace {

using testing::main_window_spec;
using testing::Recorder;
using testing::test_context;
using testing::url;

// Stands in for the opener component: records what reaches it.
class ScopeProbe : public Component {
 public:
  explicit ScopeProbe(std::shared_ptr<Recorder> seen) : seen_(std::move(seen)) {}
  std::string name() const override { return "opener"; }
  Status init(AppHandle, const nlohmann::json&) override { return {}; }
  bool on_invoke(AppHandle, Invoke& call) override {
    if (call.command != "plugin:opener|open_url") return false;
    seen_->add("scope:" + (call.scope ? std::to_string(*call.scope) : std::string("none")));
    call.resolver.resolve(nullptr);
    return true;
  }

 private:
  std::shared_ptr<Recorder> seen_;
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() : harness(test_context()) {
    Builder builder;
    builder.add_component(std::make_unique<ScopeProbe>(seen));
    builder.invoke_handler([this](Invoke& call) { return dispatch(call); });
    builder.setup([](AppHandle app) -> Status {
      WindowSpec other = main_window_spec();
      other.label = "other";
      if (!app.build_webview_window(main_window_spec()).ok()) return err("main");
      if (!app.build_webview_window(other).ok()) return err("other");
      return {};
    });
    EXPECT_TRUE(harness.build(std::move(builder)).ok());
    harness.start();
  }

  // The application's dispatcher for these tests; each command shows one way of answering.
  bool dispatch(Invoke& call) {
    seen->add("dispatch:" + call.command);
    if (call.command == "set_window_title") {
      Result<Window> window = calling_window(call);
      if (!window) {
        call.resolver.reject(window.error().text());
        return true;
      }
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
    if (call.command == "set_badge_count") {  // answers twice
      call.resolver.resolve(1);
      call.resolver.resolve(2);
      call.resolver.reject("three");
      return true;
    }
    if (call.command == "take_pending_deep_links") return true;  // forgets to answer
    if (call.command == "update_state") {  // answers later from another thread
      worker = std::thread([resolver = call.resolver] {
        resolver.resolve(nlohmann::json{{"version", "1.0.0"}});
      });
      return true;
    }
    if (call.command == "apple_sign_in") {  // a task on the shared runtime answers
      Status spawned = spawn_async([resolver = call.resolver, main = std::this_thread::get_id()] {
        resolver.resolve(std::this_thread::get_id() != main ? "off the main thread" : "on it");
      });
      return spawned.ok();
    }
    if (call.command == "restart_to_update") {  // answers, then says it did not take the call
      call.resolver.reject("no update is installed");
      return false;
    }
    return false;
  }

  ~BridgeTest() override {
    if (worker.joinable()) worker.join();
  }

  CallingPage hosted() const { return HeadlessHarness::remote_page(url(testing::PROD_URL)); }
  CallingPage local() const { return HeadlessHarness::local_page(); }

  void expect_error(const PageReply& reply, const std::string& text) {
    EXPECT_FALSE(reply.ok) << reply.payload.dump();
    EXPECT_EQ(reply.error, text);
  }

  std::shared_ptr<Recorder> seen = std::make_shared<Recorder>();
  std::thread worker;
  HeadlessHarness harness;
};

TEST_F(BridgeTest, WrongOrMissingInvokeKeyIsRefusedAsTheAclWould) {
  uint64_t wrong = harness.send_call("main", hosted(), "set_window_title", {{"title", "x"}},
                                     std::string(64, '0'));
  uint64_t empty = harness.send_call("main", hosted(), "set_window_title", {{"title", "x"}}, "");
  harness.send_page_message("main", hosted(), R"({"id":99,"cmd":"set_window_title","args":{}})");
  for (uint64_t id : {wrong, empty, uint64_t{99}}) {
    auto replies = harness.replies("main", id);
    ASSERT_EQ(replies.size(), 1u) << id;
    expect_error(replies[0], "Command set_window_title not allowed by ACL");
  }
  EXPECT_TRUE(seen->entries().empty());
}

TEST_F(BridgeTest, TheManifestDecidesByWindowAndPage) {
  expect_error(harness.invoke("main", hosted(), "plugin:window|title"),
               "Command plugin:window|title not allowed by ACL");
  PageReply title = harness.invoke("main", local(), "plugin:window|title");
  ASSERT_TRUE(title.ok) << title.error;
  EXPECT_EQ(title.payload, "Velto");
  // Only the window "main", and only the hosted origin over https.
  expect_error(harness.invoke("other", hosted(), "set_window_title", {{"title", "x"}}),
               "Command set_window_title not allowed by ACL");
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

TEST_F(BridgeTest, AnAdmittedNameThatNothingAnswersIsNotFound) {
  expect_error(harness.invoke("main", local(), "plugin:window|is_visible"),
               "Command plugin:window|is_visible not found");
  expect_error(harness.invoke("main", hosted(), "auth_web_session", {{"url", "x"}}),
               "Command auth_web_session not found");
  expect_error(harness.invoke("main", local(), "plugin:notification|notify", {{"title", "t"}}),
               "Command plugin:notification|notify not found");
}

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

TEST_F(BridgeTest, RepliesTravelWithTheirCallsIdAndEventsWithout) {
  // A backend answers a call on the channel it came by, so each reply names its call; an answer
  // from another thread too.
  uint64_t now = harness.send_call("main", hosted(), "set_window_title", {{"title", "a"}});
  uint64_t late = harness.send_call("main", hosted(), "update_state", {});
  ASSERT_TRUE(harness.wait_reply("main", late).has_value());
  uint64_t listen = harness.send_call("main", hosted(), "plugin:event|listen",
                                      {{"event", "tick"}, {"handler", 5}});
  ASSERT_TRUE(harness.wait_reply("main", listen).has_value());
  EXPECT_EQ(harness.backend().window("main")->reply_ids,
            (std::vector<uint64_t>{now, late, listen}));
  ASSERT_TRUE(harness.app().emit("tick", 1).ok());
  harness.pump();
  ASSERT_EQ(harness.page_events("main").size(), 1u);
  EXPECT_EQ(harness.backend().window("main")->reply_ids.size(), 3u) << "an event is no reply";
}

TEST_F(BridgeTest, EveryCallGetsExactlyOneReply) {
  uint64_t twice = harness.send_call("main", hosted(), "set_badge_count", {{"count", 3}});
  uint64_t forgotten = harness.send_call("main", hosted(), "take_pending_deep_links", {});
  uint64_t late = harness.send_call("main", hosted(), "update_state", {});
  uint64_t declined = harness.send_call("main", hosted(), "restart_to_update", {});
  uint64_t async = harness.send_call("main", hosted(), "apple_sign_in", {});
  auto later = harness.wait_reply("main", late);
  auto from_runtime = harness.wait_reply("main", async);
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

TEST_F(BridgeTest, TheAdmittingGrantsScopeGoesWithTheCall) {
  PageReply reply =
      harness.invoke("main", hosted(), "plugin:opener|open_url", {{"url", "https://example.com/"}});
  EXPECT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(seen->entries(), (std::vector<std::string>{"scope:1"}));
}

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
  ASSERT_EQ(harness.page_events("main").size(), 1u);

  PageReply to_other = harness.invoke("main", local(), "plugin:event|emit_to",
                                      {{"target", "other"}, {"event", "local://ping"}});
  ASSERT_TRUE(to_other.ok) << to_other.error;
  EXPECT_EQ(harness.page_events("main").size(), 1u);  // not the target
  EXPECT_EQ(heard->entries().size(), 1u);

  expect_error(harness.invoke("main", hosted(), "plugin:event|emit", {{"event", "local://ping"}}),
               "Command plugin:event|emit not allowed by ACL");
  expect_error(harness.invoke("main", hosted(), "plugin:event|listen", {{"event", 3}}),
               "invalid args `event` for command `plugin:event|listen`: expected the event name as "
               "a string");
}

TEST_F(BridgeTest, MalformedMessagesNeverReachACommand) {
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
  harness.send_page_message("main", hosted(), "not json");
  harness.send_page_message("main", hosted(), R"({"cmd":"set_window_title"})");
  harness.send_page_message("main", hosted(), R"({"id":-4,"cmd":"set_window_title"})");
  set_log_sink(nullptr);
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_TRUE(harness.backend().window("main")->sent_to_page.empty());

  harness.send_page_message("main", hosted(), R"({"id":5,"key":"k"})");
  expect_error(harness.replies("main", 5).at(0), "malformed command call: no command name");

  nlohmann::json bad_bytes = {
      {"id", 6}, {"cmd", "set_window_title"}, {"bytes", "@@@"}, {"key", harness.invoke_key()}};
  harness.send_page_message("main", hosted(), bad_bytes.dump());
  expect_error(harness.replies("main", 6).at(0),
               "malformed command call: the raw bytes are not base64");

  nlohmann::json raw = {
      {"id", 7}, {"cmd", "set_window_title"}, {"bytes", "AQID"}, {"key", harness.invoke_key()}};
  harness.send_page_message("main", hosted(), raw.dump());
  expect_error(harness.replies("main", 7).at(0),
               "invalid args `title` for command `set_window_title`: command set_window_title "
               "expected a value for key title but the call carried raw bytes");
  EXPECT_EQ(seen->entries(), (std::vector<std::string>{"dispatch:set_window_title"}));
}

TEST(BridgeKey, EachApplicationGetsItsOwnKey) {
  HeadlessHarness a(test_context()), b(test_context());
  ASSERT_TRUE(a.build(Builder()).ok());
  ASSERT_TRUE(b.build(Builder()).ok());
  EXPECT_EQ(a.invoke_key().size(), 64u);
  EXPECT_NE(a.invoke_key(), b.invoke_key());
}

}  // namespace
}  // namespace velto::shell
