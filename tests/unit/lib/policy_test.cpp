// The navigation, page-load and media handlers as the main window's web view calls them, and the
// browser hand-off gate on the virtual clock.
#include <gtest/gtest.h>

#include "lib/main_window.h"
#include "lib/policy.h"
#include "lib_fixture.h"

namespace velto::lib {
namespace {

using shell::HeadlessMessage;
using shell::MediaKind;
using shell::PageLoadEvent;
using shell::PermissionDecision;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test::Lines;
using test::url;
using Strings = std::vector<std::string>;

// Builds a headless application and then its main window. The gate and the page-loaded flag are
// created here and handed to the window's handlers, so tests can read the flag, poison the gate's
// stamps or advance its clock. Messages from building are cleared, so each test sees only what its
// own calls produce.
class Policy : public ::testing::Test {
 protected:
  Policy() : h_(test::make_context()) {
    test::clock();
    EXPECT_TRUE(h_.build(shell::Builder()).ok());
    h_.start();
    // The window gets the start address, the allowed hosts it checks addresses against, and the
    // shared gate and flag.
    MainWindowParts parts{url("https://app.velto.test/dashboard"), std::nullopt, "agent",
                          AllowedHosts{{"app.velto.test"}},        gate_,        page_loaded_};
    EXPECT_TRUE(build_main_window(h_.app(), parts).ok());
    // Window work is posted to the event loop, so it is pumped first; otherwise building's
    // messages would reach the backend after the clear.
    h_.pump();
    h_.backend().clear_messages();
  }

  // Returns the navigation handler's answer: true lets the web view load the address, false
  // cancels it.
  bool navigate(const char* target) { return h_.navigation("main", url(target)); }
  Strings opened() { return h_.backend().opened_urls(); }
  // Handlers post their window work to the event loop, and it reaches the backend only once
  // pumped, so the messages are read after a pump.
  std::vector<HeadlessMessage> messages() {
    h_.pump();
    return h_.backend().messages();
  }

  // The test keeps its own pointers to the shared gate and flag, so it can see the window
  // handlers' changes to them.
  std::shared_ptr<BrowserHandoffGate> gate_ = std::make_shared<BrowserHandoffGate>();
  std::shared_ptr<PageLoadedFlag> page_loaded_ = std::make_shared<PageLoadedFlag>();
  shell::HeadlessHarness h_;
  test::LogCapture log_;
};

// Every address matches one of the navigation rules, so each loads in place, nothing reaches the
// system opener and nothing is logged.
TEST_F(Policy, AllowedAddressesLoadWithoutAHandOff) {
  for (const char* target : {"https://app.velto.test/chat", "https://s1.browser.example/",
                             "https://team.velto.site/", "https://auth.velto.test/storage/v1/f.pdf",
                             "about:blank", "velto-app://localhost/offline.html"}) {
    SCOPED_TRACE(target);
    EXPECT_TRUE(navigate(target));
  }
  EXPECT_TRUE(opened().empty());
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(Policy, OtherAddressesAreCancelledAndHandedOffOnlyForTheSixSchemes) {
  // Whether the address is handed off, and the addresses.
  const std::pair<bool, std::vector<const char*>> cases[] = {
      {true,
       {"http://app.velto.test/dashboard", "https://example.com/a?b#c",
        "mailto:someone@example.com", "tel:+15551234", "sms:+15551234", "slack://channel?id=1"}},
      {false,
       {"ftp://files.example/x", "file:///etc/passwd", "data:text/html,hi", "javascript:alert(1)"}},
  };
  // Six hand-offs in a row would exceed the gate's three in five seconds. Moving the clock five
  // seconds after each row lets every handed-off row be admitted.
  for (const auto& [handed_off, targets] : cases) {
    for (const char* target : targets) {
      SCOPED_TRACE(target);
      // The count before the call isolates this row, so a row that must not be handed off is
      // checked for adding nothing.
      const size_t before = opened().size();
      EXPECT_FALSE(navigate(target));
      EXPECT_EQ(opened().size(), before + (handed_off ? 1 : 0));
      if (handed_off) {
        // The opener receives the parsed address's href, not the text the row was written with.
        EXPECT_EQ(opened().back(), url(target).href());
      }
      // Keep the gate out of the way.
      test::clock().advance(seconds(5));
    }
  }
  EXPECT_TRUE(log_.lines().empty());
}

// The opener's error is logged with the address, and the answer is still false, so the web view
// never loads the external page itself.
TEST_F(Policy, AFailingOpenerIsLoggedAndTheNavigationStillCancelled) {
  h_.backend().fail("open_url", "no handler");
  EXPECT_FALSE(navigate("https://example.com/x"));
  EXPECT_EQ(log_.lines(), Lines{"failed to open https://example.com/x externally: no handler"});
}

// Trace: hand-offs at 0, 1000 and 2000 ms fill the gate. At 4999 the stamp from 0 is still inside
// the window, so the address is refused with GATE_FULL_LINE. At 5000 that stamp has aged out and
// /4 is admitted. At 5500 the stamps are 1000, 2000 and 5000, all inside, so the address is
// refused. At 6000 the stamp from 1000 leaves and /5 is admitted.
TEST_F(Policy, TheGateAdmitsThreeHandOffsInAnyFiveSeconds) {
  auto& clock = test::clock();
  const auto t0 = clock.now();
  // A navigation `offset` after the first one.
  auto navigate_at = [&](milliseconds offset, const char* target) {
    // advance_to moves to an absolute time measured from t0, so each offset counts from the first
    // hand-off and is not added to the last one.
    clock.advance_to(t0 + offset);
    return navigate(target);
  };
  EXPECT_FALSE(navigate("https://example.com/1"));
  EXPECT_FALSE(navigate_at(milliseconds(1000), "https://example.com/2"));
  EXPECT_FALSE(navigate_at(milliseconds(2000), "mailto:a@example.com"));
  EXPECT_FALSE(navigate_at(milliseconds(4999), "https://example.com/refused"));
  EXPECT_EQ(opened(),
            (Strings{"https://example.com/1", "https://example.com/2", "mailto:a@example.com"}));
  EXPECT_EQ(log_.lines(), Lines{std::string(GATE_FULL_LINE)});
  // A refused address adds nothing: five seconds after the first hand-off one more is admitted.
  EXPECT_FALSE(navigate_at(milliseconds(5000), "https://example.com/4"));
  EXPECT_FALSE(navigate_at(milliseconds(5500), "https://example.com/refused-again"));
  EXPECT_FALSE(navigate_at(milliseconds(6000), "https://example.com/5"));
  EXPECT_EQ(opened(),
            (Strings{"https://example.com/1", "https://example.com/2", "mailto:a@example.com",
                     "https://example.com/4", "https://example.com/5"}));
  EXPECT_EQ(log_.lines(), (Lines{std::string(GATE_FULL_LINE), std::string(GATE_FULL_LINE)}));
}

// Five ftp navigations are cancelled without the gate being consulted. Had they used slots, the
// https hand-off after them would have been refused.
TEST_F(Policy, SchemesThatAreNeverHandedOffDoNotTouchTheGate) {
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(navigate("ftp://files.example/x"));
  EXPECT_FALSE(navigate("https://example.com/1"));
  EXPECT_EQ(opened(), Strings{"https://example.com/1"});
  EXPECT_TRUE(log_.lines().empty());
}

// After a holder throws inside the stamps lock, the gate refuses as if full and logs the same
// line, and nothing is opened.
TEST_F(Policy, APoisonedGateRefusesWithItsLine) {
  test::poison(gate_->stamps);
  EXPECT_FALSE(navigate("https://example.com/1"));
  EXPECT_TRUE(opened().empty());
  EXPECT_EQ(log_.lines(), Lines{std::string(GATE_FULL_LINE)});
}

// Started neither shows the window nor sets the flag. Finished sets the flag and posts show and
// set_focus. The window is then marked hidden, so a later show would be a real change; yet the
// next two finished loads post nothing.
TEST_F(Policy, OnlyTheFirstFinishedLoadShowsAndFocuses) {
  EXPECT_FALSE(page_loaded_->is_set());
  h_.page_load("main", url("https://app.velto.test/dashboard"), PageLoadEvent::Started);
  EXPECT_TRUE(messages().empty());
  EXPECT_FALSE(page_loaded_->is_set());
  h_.page_load("main", url("https://app.velto.test/dashboard"), PageLoadEvent::Finished);
  EXPECT_TRUE(page_loaded_->is_set());
  EXPECT_EQ(messages(),
            (std::vector<HeadlessMessage>{{"show", "main", ""}, {"set_focus", "main", ""}}));
  h_.backend().clear_messages();
  h_.backend().window("main")->visible = false;
  h_.load_page("main", url("https://app.velto.test/chat"));
  h_.load_page("main", url("velto-app://localhost/offline.html"));
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(log_.lines().empty());
}

// The offline page finishing also sets the flag, so the flag records that some page loaded, not
// that the application page did.
TEST_F(Policy, AnyFinishedLoadSetsThePageLoadedFlag) {
  h_.page_load("main", url("velto-app://localhost/offline.html"), PageLoadEvent::Finished);
  EXPECT_TRUE(page_loaded_->is_set());
}

// A Started load of each of these addresses at the top sends the main window back to its start
// address and logs NON_APP_PAGE_LINE. The address is also handed off only if its scheme is one the
// opener takes, so ftp goes back without being opened.
TEST_F(Policy, ANonAppPageAtTheTopIsHandedOffAndTheWindowGoesBack) {
  const std::vector<HeadlessMessage> back{{"navigate", "main", "https://app.velto.test/dashboard"}};
  struct Case {
    const char* url;
    bool opened;
  };
  // Allowed in a frame, but not at the top.
  const Case cases[] = {
      {"https://s1.browser.example/session", true},
      {"https://auth.velto.test/storage/v1/f.pdf", true},
      {"http://app.velto.test/dashboard", true},
      {"https://app.velto.test./dashboard", true},
      {"ftp://files.example/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    log_.clear();
    h_.backend().clear_messages();
    const size_t before = opened().size();
    h_.page_load("main", url(c.url), PageLoadEvent::Started);
    EXPECT_EQ(messages(), back);
    EXPECT_EQ(opened().size(), before + (c.opened ? 1 : 0));
    EXPECT_EQ(log_.lines(), Lines{std::string(NON_APP_PAGE_LINE)});
    // Four of the rows hand off, so five seconds between rows keep the gate from refusing a later
    // row's hand-off.
    test::clock().advance(seconds(5));
  }
}

// Application pages in any case or with any port, about:blank and the local asset page may stay at
// the top: they produce no message, no hand-off and no line.
TEST_F(Policy, PagesThatMayStayAtTheTop) {
  for (const char* page : {"https://app.velto.test/dashboard", "https://APP.velto.test:8443/x",
                           "about:blank", "velto-app://localhost/offline.html"}) {
    SCOPED_TRACE(page);
    h_.page_load("main", url(page), PageLoadEvent::Started);
  }
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(opened().empty());
  EXPECT_TRUE(log_.lines().empty());
}

// on_page_load is called directly with its own state after the event loop has ended, so the
// navigation back cannot be posted. The non-app line is still logged first, followed by a line
// carrying the posting error.
TEST_F(Policy, AGoingBackThatCannotBePostedIsLogged) {
  auto app = h_.app();
  shell::Window main = *app.get_window("main");
  PageLoadState state;
  state.hosts = AllowedHosts{{"app.velto.test"}};
  state.start = url("https://app.velto.test/dashboard");
  state.gate = gate_;
  state.page_loaded = page_loaded_;
  EXPECT_EQ(h_.exit(), 0);
  on_page_load(state, main, url("https://example.com/"), PageLoadEvent::Started);
  const Lines lines = log_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], NON_APP_PAGE_LINE);
  EXPECT_EQ(lines[1].rfind("navigate back to the app failed: ", 0), 0u) << lines[1];
}

// Only an application page at the top gets the microphone. The camera is denied everywhere, other
// kinds are left to the web view's default, and a top page that is missing or unparsed is denied
// like any other.
TEST_F(Policy, MediaIsDecidedByTheTopPage) {
  struct Case {
    std::optional<const char*> top;  // none: no page at the top whose address parses
    PermissionDecision microphone, camera, other;
  };
  const Case cases[] = {
      {"https://app.velto.test/call", PermissionDecision::Allow, PermissionDecision::Deny,
       PermissionDecision::Default},
      {"https://s1.browser.example/", PermissionDecision::Deny, PermissionDecision::Deny,
       PermissionDecision::Default},
      {"velto-app://localhost/offline.html", PermissionDecision::Deny, PermissionDecision::Deny,
       PermissionDecision::Default},
      {std::nullopt, PermissionDecision::Deny, PermissionDecision::Deny,
       PermissionDecision::Default},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top.value_or("(none)"));
    // A case with no top page becomes an empty optional, standing for a top page whose address did
    // not parse.
    const std::optional<Url> top = c.top ? std::optional<Url>(url(*c.top)) : std::nullopt;
    EXPECT_EQ(h_.media_permission("main", top, MediaKind::Microphone), c.microphone);
    EXPECT_EQ(h_.media_permission("main", top, MediaKind::Camera), c.camera);
    EXPECT_EQ(h_.media_permission("main", top, MediaKind::Other), c.other);
  }
  EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
}  // namespace velto::lib
