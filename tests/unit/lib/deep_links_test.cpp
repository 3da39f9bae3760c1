// Deep-link intake: which payloads are read at all, which links are kept, and what the main
// window and the stash see.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/deep_links.h"
#include "lib/states.h"
#include "lib_fixture.h"

namespace velto::lib {
namespace {

using test::url;
using Links = std::vector<std::string>;
using test::Messages;

// The three messages, in this order, that bring the main window forward: show, unminimize, then
// focus.
const Messages FORWARD = {
    {"show", "main", ""}, {"unminimize", "main", ""}, {"set_focus", "main", ""}};

// Returns none when the payload cannot be read at all. Otherwise next_accepted_deep_link advances
// `next` over the parsed URLs and yields each kept link until it gives none. A payload whose links
// are all dropped therefore gives an empty list, not none.
std::optional<Links> accepted(std::string_view payload) {
  auto urls = parse_deep_link_payload(payload);
  if (!urls) return std::nullopt;
  Links links;
  auto next = urls->cbegin();
  while (auto link = next_accepted_deep_link(next, urls->cend())) links.push_back(*link);
  return links;
}

// One URL that is not absolute, a number, a null, a nested array, a non-array, or anything after
// the array makes the whole payload none. In a readable payload, links are kept only with scheme
// velto (folded from "VELTO") and a lower-case host auth or open. Other hosts and schemes are
// dropped, duplicates and ports stay, and a space is percent-encoded.
TEST(DeepLinkPayload, OnlyAJsonArrayOfAbsoluteUrlsIsRead) {
  struct Case {
    std::string payload;
    std::optional<Links> links;  // none: the event is ignored
  };
  const Case cases[] = {
      {R"(["velto://auth/callback?code=1#state"])", Links{"velto://auth/callback?code=1#state"}},
      {R"(["velto://open/inbox", "velto://settings/x", "https://example.com/"])",
       Links{"velto://open/inbox"}},
      {R"(["VELTO://auth/x"])", Links{"velto://auth/x"}},
      {R"(["velto://AUTH/x", "velto:auth", "velto://auth./x", "velto://Open/", "velto:///auth"])",
       Links{}},
      {R"(["velto://open/a", "velto://open/a"])", Links{"velto://open/a", "velto://open/a"}},
      {R"(["velto://open"])", Links{"velto://open"}},
      {R"(["velto://auth:8080/x"])", Links{"velto://auth:8080/x"}},
      {R"(["velto://auth/a b"])", Links{"velto://auth/a%20b"}},
      {" \n\t[ ] \r\n", Links{}},
      {"[]", Links{}},
      {R"(["velto://open/a", "inbox"])", std::nullopt},
      {R"(["velto://open/a", 3])", std::nullopt},
      {R"(["velto://open/a", null])", std::nullopt},
      {R"(["velto://open/a"] [])", std::nullopt},
      {R"(["velto://open/a"],)", std::nullopt},
      {R"({"url": "velto://open/a"})", std::nullopt},
      {R"("velto://open/a")", std::nullopt},
      {"velto://open/a", std::nullopt},
      {"", std::nullopt},
      {R"(["velto://open/a"] // later)", std::nullopt},
      {"[\"velto://open/\xff\"]", std::nullopt},
      {R"([["velto://open/a"]])", std::nullopt},
      // A byte-order mark is no white space; a NUL ends nothing: what follows it still counts.
      {"\xef\xbb\xbf[\"velto://open/a\"]", std::nullopt},
      {"\xef\xbb\xbf[]", std::nullopt},
      {std::string("[\"velto://open/a\"]\0garbage", 26), std::nullopt},
      {std::string("[\"velto://open/a\"]\0", 19), std::nullopt},
      {std::string("[]\0[\"velto://open/a\"]", 21), std::nullopt},
      {std::string("\0[]", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(accepted(c.payload), c.links);
  }
}

// The listener on a running application: the window "main" and DeepLinkStash.
class DeepLinkIntake : public ::testing::Test {
 protected:
  // The stash is managed before the optional main window. Startup messages are cleared so each
  // test sees only what its deliveries cause.
  void start(bool window = true) {
    shell::Builder builder;
    builder.setup([window](shell::AppHandle app) -> Status {
      app.manage(DeepLinkStash{});
      if (window) {
        shell::WindowSpec spec;
        spec.label = "main";
        spec.url = url("https://app.velto.test/dashboard");
        if (auto built = app.build_webview_window(spec); !built) return built.error();
      }
      return {};
    });
    ASSERT_TRUE(h.build(std::move(builder)).ok());
    h.start();
    h.pump();
    h.backend().clear_messages();
  }
  // Hands the payload straight to a fresh listener for the running application, then pumps so the
  // window messages are recorded.
  void deliver(std::string_view payload) {
    on_deep_link_urls(make_deep_link_listener(h.app()), payload);
    h.pump();
  }
  // This dereferences try_state without a check, which relies on start() having managed the stash.
  // A stash that has never held links reads as none.
  std::optional<Links> stash() { return *h.app().try_state<DeepLinkStash>()->links.lock(); }

  shell::HeadlessHarness h{test::make_context()};
  test::LogCapture log;
};

TEST_F(DeepLinkIntake, AcceptedLinksWaitAndTheWindowComesForward) {
  start();
  deliver(R"(["velto://open/inbox", "velto://settings/x", "https://example.com/"])");
  EXPECT_EQ(h.backend().messages(), FORWARD);
  EXPECT_EQ(stash(), (Links{"velto://open/inbox"}));

  // A second event before the page asks: only its links survive.
  deliver(R"(["velto://auth/cb?code=2"])");
  EXPECT_EQ(stash(), (Links{"velto://auth/cb?code=2"}));

  // Nothing accepted: the window still comes forward, the stash keeps what it held.
  h.backend().clear_messages();
  // No link here is kept, but the window still comes forward. Neither this delivery nor the empty
  // "[]" after it touches the stash.
  deliver(R"(["velto://AUTH/x", "velto:auth", "velto://auth./x"])");
  EXPECT_EQ(h.backend().messages(), FORWARD);
  deliver("[]");
  EXPECT_EQ(stash(), (Links{"velto://auth/cb?code=2"}));
  EXPECT_TRUE(log.lines().empty());
}

// After four unreadable payloads there are no window messages, no log lines, and the stash is
// still none.
TEST_F(DeepLinkIntake, AnInvalidPayloadIsIgnoredWithoutAWordOrARaisedWindow) {
  start();
  for (const char* payload :
       {R"(["velto://open/a", "inbox"])", R"([3])", "not json", R"(["velto://open/a"] x)"}) {
    SCOPED_TRACE(payload);
    deliver(payload);
  }
  EXPECT_TRUE(h.backend().messages().empty());
  EXPECT_EQ(stash(), std::nullopt);
  EXPECT_TRUE(log.lines().empty());
}

// With the stash poisoned, the window still comes forward, the new link is dropped, and the link
// stored earlier stays.
TEST_F(DeepLinkIntake, APoisonedStashDropsTheNewLinksAfterTheWindowCameForward) {
  start();
  deliver(R"(["velto://open/first"])");
  DeepLinkStash* stash_state = h.app().try_state<DeepLinkStash>();
  test::poison(stash_state->links);
  h.backend().clear_messages();
  deliver(R"(["velto://open/second"])");
  EXPECT_EQ(h.backend().messages(), FORWARD);
  EXPECT_EQ(stash(), (Links{"velto://open/first"}));
}

// Without a main window no messages are sent, and the link is still stashed.
TEST_F(DeepLinkIntake, WithoutTheMainWindowTheLinksAreStillKept) {
  start(false);
  deliver(R"(["velto://auth/x"])");
  EXPECT_TRUE(h.backend().messages().empty());
  EXPECT_EQ(stash(), (Links{"velto://auth/x"}));
}

}  // namespace
}  // namespace velto::lib
