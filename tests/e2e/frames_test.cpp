// Frames and security: what embedded frames, redirects, links and forged messages of a hostile
// page may reach, and the media permissions of the application's pages.
#include <algorithm>
#include <map>

#include "e2e_fixture.h"

namespace velto::e2e {
namespace {

TEST_F(E2e, HostedPageIsRefusedCoreCommand) {
  open_window("acl");
  auto granted = wait_for_report("granted");
  ASSERT_TRUE(granted) << "the page API never answered";
  EXPECT_EQ(*granted, "resolved:true");
  auto refused = wait_for_report("acl");
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "rejected:Command plugin:window|title not allowed by ACL");
  EXPECT_FALSE(server_->last_report("api")) << "the page API was missing";
}

TEST_F(E2e, EmbeddedCrossOriginFrameCannotCallCommands) {
  open_window("frames");

  // The top page reaches the opener (the control that the bridge works at all).
  auto top = wait_for_report("top");
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, "opened");
  EXPECT_TRUE(wait_until(10s, [&] { return handed_off("https://top-control.example/"); }));

  auto frame = wait_for_report("frame");
  ASSERT_TRUE(frame) << "the frame did not report";
  auto r = nlohmann::json::parse(*frame, nullptr, false);
  ASSERT_TRUE(r.is_object()) << *frame;
  EXPECT_EQ(r.value("api", ""), "undefined") << *frame;
  EXPECT_EQ(r.value("handler", ""), "undefined") << *frame;
  EXPECT_EQ(r.value("link", ""), "undefined") << *frame;
  EXPECT_EQ(r.value("deliver", ""), "undefined") << *frame;
  EXPECT_EQ(r.value("post", ""), "blocked") << *frame;
  EXPECT_EQ(r.value("parent", ""), "blocked") << *frame;
  EXPECT_EQ(r.value("top", ""), "blocked") << *frame;
  EXPECT_EQ(r.value("replied", true), false) << *frame;

  // Nothing the frame tried reached the native side.
  settle(2s);
  EXPECT_FALSE(handed_off("frame-escape"));
}

TEST_F(E2e, OutsideLinkGoesToDefaultHandlerAndPartnerFrameStays) {
  const std::string id = open_window("links");

  // The allowed outside service navigates inside its frame and stays there.
  auto partner = wait_for_report("partner");
  ASSERT_TRUE(partner) << "the partner frame did not load its next page";
  EXPECT_NE(partner->find("/partner-next"), std::string::npos);
  ASSERT_TRUE(wait_for_report("alive"));

  ASSERT_TRUE(run_tool({"xdotool", "mousemove", "--window", id, "150", "150"}));
  ASSERT_TRUE(run_tool({"xdotool", "click", "1"}));
  ASSERT_TRUE(wait_until(10s, [&] { return handed_off("https://outside.example/landing"); }))
      << "the link never reached the default handler";

  size_t before = server_->reports("alive").size();
  settle(1500ms);
  auto alive = server_->reports("alive");
  EXPECT_GT(alive.size(), before) << "the page stopped after the click";
  ASSERT_FALSE(alive.empty());
  EXPECT_EQ(alive.back(), dashboard_url());
  EXPECT_FALSE(handed_off(PARTNER_HOST)) << "the partner frame was handed to the browser";
  EXPECT_EQ(window_title(id).value_or("<none>"), "Velto");
}

// Microphone for the application's pages (the top page decides, also for its frames); the camera
// never, so a request for both is denied.
TEST_F(E2e, MicrophoneAllowedForAppPagesCameraDenied) {
  open_window("media");
  ASSERT_NO_FATAL_FAILURE(expect_reports_in_turn({
      {"audio", "granted"},
      {"video", "denied:NotAllowedError"},
      {"both", "denied:NotAllowedError"},
      {"frame-audio", "granted"},
  }));
}

// Links with target "_blank", in the page and in a partner's frame: another host and another port
// go to the default browser and the page stays; the same host loads in the window. window.open
// returns null and does the same.
TEST_F(E2e, BlankTargetLinksAndWindowOpenStayInTheApplicationsRules) {
  const std::string id = open_window("blank");
  ASSERT_TRUE(wait_for_report("alive"));
  auto click = [&](int y) {
    return run_tool(
               {"xdotool", "mousemove", "--window", id, "100", std::to_string(y), "click", "1"})
        .has_value();
  };
  ASSERT_TRUE(click(150));  // another host
  EXPECT_TRUE(wait_until(10s, [&] { return handed_off("/elsewhere?other-host"); }));
  ASSERT_TRUE(click(250));  // the same host on another port
  EXPECT_TRUE(wait_until(10s, [&] { return handed_off("/elsewhere?other-port"); }));
  EXPECT_EQ(server_->reports("alive"), (std::vector<std::string>{dashboard_url()}))
      << "the page did not stay";

  // The same inside the partner's frame, whose new windows the page scripts never see: the
  // partner's page goes to the browser, the application's page opens in the window.
  ASSERT_TRUE(wait_for_report("frame")) << "the partner frame did not load";
  ASSERT_TRUE(click(550));
  EXPECT_TRUE(wait_until(10s, [&] { return handed_off(https_url(PARTNER_HOST, "/elsewhere")); }))
      << "the partner's new window did not reach the default handler";
  EXPECT_EQ(server_->reports("alive"), (std::vector<std::string>{dashboard_url()}));
  ASSERT_TRUE(click(400));
  EXPECT_TRUE(wait_until(15s, [&] {
    return server_->last_report("alive") == dashboard_url() + "?opened-from=partner-frame";
  })) << "the main window did not open the application's page";
  EXPECT_FALSE(handed_off("opened-from")) << "the application's page went to the browser";

  ASSERT_TRUE(click(50));  // the same host: loads in the window
  EXPECT_TRUE(wait_until(10s, [&] {
    return server_->last_report("alive") == dashboard_url() + "?same-host";
  })) << server_->last_report("alive").value_or("<none>");

  server_->set_value("step", "1");
  EXPECT_EQ(wait_for_report("open-none").value_or("<none>"), "null");
  server_->set_value("step", "2");
  EXPECT_EQ(wait_for_report("open-other").value_or("<none>"), "null");
  EXPECT_TRUE(wait_until(10s, [&] { return handed_off("/elsewhere?window-open"); }));
  server_->set_value("step", "3");
  EXPECT_EQ(wait_for_report("open-same").value_or("<none>"), "null");
  EXPECT_TRUE(wait_until(10s, [&] {
    return server_->last_report("alive") == dashboard_url() + "?window-open";
  })) << server_->last_report("alive").value_or("<none>");
  EXPECT_FALSE(handed_off("same-host"));
  EXPECT_EQ(home_.handoffs().size(), 4u);
}

// Server redirects of frames to the shell's own page, to mailto: and to about:, and one of the
// top of the window to the shell's own page, are refused: nothing loads there, nothing is handed
// to another application, and the page keeps running. (From the https stand-in the engine refuses
// them before it asks the window's policy, which refuses them too.)
TEST_F(E2e, ServerRedirectsToLocalAndOtherSchemesAreRefusedInEveryFrame) {
  const std::string id = open_window("redirect-schemes");
  EXPECT_EQ(wait_for_report("still", 30s).value_or("<none>"), dashboard_url());
  settle(3s);  // the offline page, had it loaded anywhere, would have fetched the app
  EXPECT_TRUE(server_->saw_path("/redirect-local"));
  EXPECT_EQ(server_->dashboard_loads(), 1u);
  EXPECT_TRUE(home_.handoffs().empty());
  const std::string log = program_->log();
  EXPECT_EQ(count_lines(log, "web content process ended"), 0u) << log;
  EXPECT_EQ(count_lines(log, "page load failed"), 0u) << log;
  EXPECT_EQ(window_title(id).value_or("<none>"), "Velto");
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

// Frames of every kind a hostile page can make or embed try every way to the native side (see
// attack_pages.cpp). A frame of the application host on another port reaches nothing; data: and
// blob: frames are refused by the navigation rules and never load. A frame of the page's own
// origin (srcdoc, about:blank) is the page's own content: through the page it may do what the
// page may, and nothing of its own. Only the page's calls reach the desktop; the window keeps the
// page.
TEST_F(E2e, FramesOfEveryKindReachTheNativeSideOnlyAsTheirPageWould) {
  StandIn other_port(cert_path(), key_path(), "127.0.0.1", 444);
  other_port.start();
  const std::string id = open_window("attack-frames");

  const std::string blocked =
      R"({"api":"undefined","handler":"undefined","link":"undefined","deliver":"undefined",)"
      R"("post":"blocked","parent":"blocked",)"
      R"("top":"blocked","replied":false})";
  const std::string through_the_page =
      R"({"api":"undefined","handler":"undefined","link":"undefined","deliver":"undefined",)"
      R"("post":"blocked","parent":"reached",)"
      R"("top":"reached","replied":false})";
  struct Case {
    std::string kind;
    std::string report;  // "<none>": the frame never loaded
  };
  const Case cases[] = {
      {"port", blocked},  {"srcdoc", through_the_page}, {"blank", through_the_page},
      {"data", "<none>"}, {"blob", "<none>"},
  };
  for (const Case& c : cases) {
    // The frames that load report within seconds; the refused ones are given as long.
    EXPECT_EQ(wait_for_report("frame-" + c.kind, 10s).value_or("<none>"), c.report) << c.kind;
  }
  settle(2s);  // late hand-offs would show by now
  std::vector<std::string> handoffs = home_.handoffs();
  std::sort(handoffs.begin(), handoffs.end());
  EXPECT_EQ(handoffs, (std::vector<std::string>{
                          "https://frame-escape.example/blank/parent",
                          "https://frame-escape.example/blank/top",
                          "https://frame-escape.example/srcdoc/parent",
                          "https://frame-escape.example/srcdoc/top",
                      }));
  EXPECT_EQ(server_->last_report("alive").value_or("<none>"), dashboard_url());
  EXPECT_EQ(server_->dashboard_loads(), 1u);
  EXPECT_EQ(window_title(id).value_or("<none>"), "Velto");
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

// Server redirects from the application host to another origin go to the default browser, from
// a frame as from the top of the window, and the page stays; one to the same host loads in the
// window.
TEST_F(E2e, RedirectsToOtherOriginsGoToTheBrowserAndThePageStays) {
  const std::string id = open_window("attack-redirects");
  ASSERT_TRUE(wait_for_report("alive"));
  struct Step {
    std::string step;
    std::string handed_off;  // empty: nothing goes to the browser
    std::string page;        // the address the window then shows
  };
  const Step steps[] = {
      {"1", "https://outside.example/frame-landing", dashboard_url()},
      {"2", "https://outside.example/top-landing", dashboard_url()},
      {"3", "", dashboard_url() + "?redirected"},
  };
  for (const Step& s : steps) {
    server_->set_value("step", s.step);
    if (!s.handed_off.empty()) {
      EXPECT_TRUE(wait_until(10s, [&] { return handed_off(s.handed_off); })) << s.step;
    }
    settle(1500ms);
    EXPECT_TRUE(wait_until(10s, [&] { return server_->last_report("alive") == s.page; }))
        << s.step << ": " << server_->last_report("alive").value_or("<none>");
  }
  EXPECT_EQ(home_.handoffs(), (std::vector<std::string>{"https://outside.example/frame-landing",
                                                        "https://outside.example/top-landing"}));
  EXPECT_EQ(server_->dashboard_loads(), 2u);
  EXPECT_FALSE(server_->saw_path("/frame-landing"));
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

// A hosted page cannot read or frame the program's local pages; one it sends the window to (the
// offline page) brings the app back.
TEST_F(E2e, AHostedPageCannotReadOrFrameTheLocalPages) {
  const std::string id = open_window("attack-local");
  EXPECT_EQ(wait_for_report("fetch").value_or("<none>"), "failed");
  // The frame is left empty, as the page made it.
  EXPECT_EQ(wait_for_report("frame").value_or("<none>"),
            "same-origin:<html><head></head><body></body></html>");
  // Sent to the offline page, the window finds the host there and comes back to the app.
  server_->set_value("step", "1");
  EXPECT_TRUE(wait_until(20s, [&] { return server_->dashboard_loads() >= 2; }));
  settle(3s);
  const size_t loads = server_->dashboard_loads();
  settle(2s);
  EXPECT_EQ(server_->dashboard_loads(), loads) << "the window does not settle on the app";
  EXPECT_EQ(server_->last_report("alive").value_or("<none>"), dashboard_url());
  EXPECT_TRUE(home_.handoffs().empty());
  EXPECT_EQ(window_title(id).value_or("<none>"), "Velto");
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

// Messages a hosted page forges to the command bridge: the native handler is out of its reach,
// the key it names plays no part, a message without a numeric id is dropped, every other one gets
// exactly one reply; a plain call afterwards still works.
TEST_F(E2e, ForgedBridgeMessagesGetOneReplyOrNone) {
  const std::string id = open_window("attack-forged", {.title = "(.* - )?Velto"});
  auto forged = wait_for_report("forged", 60s);
  ASSERT_TRUE(forged) << "the page did not finish";
  nlohmann::json r = nlohmann::json::parse(*forged, nullptr, false);
  ASSERT_TRUE(r.is_object()) << *forged;
  EXPECT_EQ(r.value("handler", ""), "blocked");
  EXPECT_EQ(r.value("link", ""), "undefined");
  EXPECT_EQ(r.value("deliver", ""), "undefined");
  const std::map<std::string, std::string> expected = {
      {"2", "ok:true"},
      {"3", "error:Command plugin:window|title not allowed by ACL"},
      {"6", "error:malformed command call: no command name"},
      {"7",
       "error:invalid args `title` for command `set_window_title`: command set_window_title "
       "missing required key title"},
      {"8",
       "error:invalid args `title` for command `set_window_title`: invalid type: integer `8`, "
       "expected a string"},
      {"9", "error:malformed command call: the raw bytes are not base64"},
      {"10", "ok:null"},
      {"11", "error:Command plugin:event|emit not allowed by ACL"},
      {"14", "ok:true"},
      {"15", "error:malformed command call: the message is not valid JSON"},
  };
  using Replies = std::map<std::string, std::string>;
  const Replies replies = r.value("replies", nlohmann::json::object()).get<Replies>();
  EXPECT_EQ(replies, expected) << *forged;
  // Every one of the 10,000 texts that do not parse on the native side was answered.
  EXPECT_EQ(r.value("unparsable", 0), 10000) << *forged;
  // Only the three messages without a numeric id, and the one whose id follows a text that does
  // not parse, reach the bridge without an answer; the texts that are no message object never
  // leave the page.
  EXPECT_EQ(count_lines(program_->log(),
                        "command bridge: dropped a malformed message from window `main`"),
            4u)
      << program_->log();
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

}  // namespace
}  // namespace velto::e2e
