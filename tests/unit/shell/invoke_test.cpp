/*
 * Tests check the argument readers, the calling-window lookup and the reply rules of
 * InvokeResolver, all on calls built by make_call. Each reader failure starts with "invalid args
 * `key` for command `name`: " and then gives the reason, which names the JSON kind found. Copies
 * of one resolver share a single reply: the first one sent wins. When the last copy is destroyed
 * without a reply, the caller gets one rejection.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/invoke.h"

namespace velto::shell {
namespace {

// Sent records what the resolver callback received: how many times it ran, the last ok flag and
// the last body. It is shared so it outlives the Invoke.
struct Sent {
  int count = 0;
  bool ok = false;
  std::string body;
};

// The call is for the app module with the given body. Its empty pointer and optional fields leave
// it without a calling window, which CallingWindow's test relies on. Each reply is written into
// sent, which defaults to a fresh Sent the test never reads.
Invoke make_call(std::string command, std::variant<nlohmann::json, std::vector<uint8_t>> body,
                 std::shared_ptr<Sent> sent = std::make_shared<Sent>()) {
  InvokeResolver resolver([sent](bool ok, std::string body) {
    ++sent->count;
    sent->ok = ok;
    sent->body = std::move(body);
  });
  return Invoke{std::string(APP_MODULE), std::move(command), std::move(body), nullptr, std::nullopt,
                CallingPage{},           resolver,           nullptr};
}

TEST(ArgRequiredString, ReadsTextAndNamesEveryFailure) {
  struct Case {
    const char* args;
    std::optional<std::string> value;
    std::string error;
  };
  // An empty string is accepted. A body that isn't an object reads as a missing key, with the same
  // text as {}. null, numbers and arrays are type errors.
  const Case cases[] = {
      {R"({"title":"Inbox"})", "Inbox", ""},
      {R"({"title":""})", "", ""},
      {R"({})", std::nullopt,
       "invalid args `title` for command `set_window_title`: command set_window_title missing "
       "required key title"},
      {R"("not an object")", std::nullopt,
       "invalid args `title` for command `set_window_title`: command set_window_title missing "
       "required key title"},
      {R"({"title":null})", std::nullopt,
       "invalid args `title` for command `set_window_title`: invalid type: null, expected a "
       "string"},
      {R"({"title":3})", std::nullopt,
       "invalid args `title` for command `set_window_title`: invalid type: integer `3`, expected a "
       "string"},
      {R"({"title":["a"]})", std::nullopt,
       "invalid args `title` for command `set_window_title`: invalid type: sequence, expected a "
       "string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Invoke call = make_call("set_window_title", nlohmann::json::parse(c.args));
    Result<std::string> got = arg_required_string(call, "title");
    if (c.value) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

TEST(ArgOptionalU32, NoneForAbsentValuesAndRangeChecksTheRest) {
  const std::string prefix = "invalid args `count` for command `set_badge_count`: ";
  struct Case {
    const char* args;
    std::optional<std::optional<uint32_t>> value;  // none: an error is expected
    std::string error;
  };
  // A missing key, null, or a body that isn't an object gives nullopt, not an error. 4294967295 is
  // the largest accepted value; -1 and 4294967296 are out of range, and floats are type errors,
  // even 3.0.
  const Case cases[] = {
      {R"({})", std::optional<uint32_t>(), ""},
      {R"({"count":null})", std::optional<uint32_t>(), ""},
      {R"("text")", std::optional<uint32_t>(), ""},
      {R"([7])", std::optional<uint32_t>(), ""},
      {R"(null)", std::optional<uint32_t>(), ""},
      {R"({"count":0})", std::optional<uint32_t>(0), ""},
      {R"({"count":7})", std::optional<uint32_t>(7), ""},
      {R"({"count":4294967295})", std::optional<uint32_t>(4294967295u), ""},
      {R"({"count":-1})", std::nullopt, "invalid value: integer `-1`, expected u32"},
      {R"({"count":4294967296})", std::nullopt,
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"count":1.5})", std::nullopt, "invalid type: floating point `1.5`, expected u32"},
      {R"({"count":3.0})", std::nullopt, "invalid type: floating point `3.0`, expected u32"},
      {R"({"count":"3"})", std::nullopt, "invalid type: string \"3\", expected u32"},
      {R"({"count":true})", std::nullopt, "invalid type: boolean `true`, expected u32"},
      {R"({"count":{}})", std::nullopt, "invalid type: map, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Invoke call = make_call("set_badge_count", nlohmann::json::parse(c.args));
    Result<std::optional<uint32_t>> got = arg_optional_u32(call, "count");
    if (c.value) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got.ok());
      // Cases list only the reason; the prefix names the key and the command.
      EXPECT_EQ(got.error().text(), prefix + c.error);
    }
  }
}

TEST(ArgReaders, RawBytesAreAnArgumentErrorForBoth) {
  // A raw byte body makes both readers fail. Only the u32 reader's full text is checked.
  Invoke call = make_call("set_badge_count", std::vector<uint8_t>{1, 2, 3});
  Result<std::optional<uint32_t>> count = arg_optional_u32(call, "count");
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error().text(),
            "invalid args `count` for command `set_badge_count`: command set_badge_count expected "
            "a value for key count but the call carried raw bytes");
  Result<std::string> title = arg_required_string(call, "title");
  ASSERT_FALSE(title.ok());
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_EQ(title.error().text().rfind("invalid args `title` for command `set_badge_count`: ", 0),
            0u);
}

TEST(CallingWindow, AbsentWindowIsTheShellsError) {
  Invoke call = make_call("set_badge_count", nlohmann::json::object());
  Result<Window> window = calling_window(call);
  ASSERT_FALSE(window.ok());
  EXPECT_EQ(window.error().text(), "current webview is not a WebviewWindow");
}

// The copy's resolve is the one reply sent. The later reject and resolve through either copy are
// dropped, and replied() on the original is true, so copies share reply state. The JSON body is
// sent in compact form.
TEST(InvokeResolver, FirstReplyWinsAcrossCopies) {
  auto sent = std::make_shared<Sent>();
  {
    Invoke call = make_call("update_state", nlohmann::json::object(), sent);
    InvokeResolver copy = call.resolver;
    copy.resolve(nlohmann::json{{"version", "1.0.0"}});
    call.resolver.reject("late");
    copy.resolve(nullptr);
    EXPECT_TRUE(call.resolver.replied());
  }
  EXPECT_EQ(sent->count, 1);
  EXPECT_TRUE(sent->ok);
  EXPECT_EQ(sent->body, R"({"version":"1.0.0"})");
}

// No reply is sent while a copy is still alive. Destroying the last copy sends a single rejection.
TEST(InvokeResolver, DroppedWithoutReplyIsRejectedOnce) {
  auto sent = std::make_shared<Sent>();
  {
    Invoke call = make_call("update_state", nlohmann::json::object(), sent);
    InvokeResolver copy = call.resolver;
    EXPECT_EQ(sent->count, 0);  // a copy is still alive
  }
  EXPECT_EQ(sent->count, 1);
  EXPECT_FALSE(sent->ok);
  EXPECT_EQ(sent->body, "command dropped without a reply");
}

// resolve_json parses its text: invalid JSON becomes a rejection. A string that isn't valid UTF-8
// is also rejected, with a message naming UTF-8. Valid JSON comes back in compact form.
TEST(InvokeResolver, AnswerThatIsNotJsonOrCannotBeWrittenBecomesARejection) {
  auto bad_text = std::make_shared<Sent>();
  make_call("x", nlohmann::json::object(), bad_text).resolver.resolve_json("{not json");
  EXPECT_EQ(bad_text->count, 1);
  EXPECT_FALSE(bad_text->ok);

  auto bad_utf8 = std::make_shared<Sent>();
  make_call("x", nlohmann::json::object(), bad_utf8).resolver.resolve(std::string("\xff\xfe"));
  EXPECT_EQ(bad_utf8->count, 1);
  EXPECT_FALSE(bad_utf8->ok);
  EXPECT_NE(bad_utf8->body.find("UTF-8"), std::string::npos) << bad_utf8->body;

  auto good = std::make_shared<Sent>();
  make_call("x", nlohmann::json::object(), good).resolver.resolve_json(R"(["a","b"])");
  EXPECT_TRUE(good->ok);
  EXPECT_EQ(good->body, R"(["a","b"])");
}

}  // namespace
}  // namespace velto::shell
