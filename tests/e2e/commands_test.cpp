// Titles and commands: the page commands and their replies, the window title, the page scripts'
// rules, the opener and notifications, replies that come late, and the shell's local page.
#include <map>

#include "e2e_fixture.h"
#include "notification_service.h"

namespace velto::e2e {
namespace {

// The opener's page script: a click with Control or Shift held on an http, https, mailto or tel
// link goes to open_url instead of the web view (which refuses mailto by its scope); a click the
// page handled itself is left alone.
TEST_F(E2e, OpenerScriptSendsModifiedClicksToOpenUrl) {
  const std::string id = open_window("opener");
  ASSERT_TRUE(wait_for_report("alive"));
  ASSERT_TRUE(run_tool({"xdotool", "windowfocus", "--sync", id}));
  auto click = [&](int y, const char* key) {
    return run_tool({"xdotool", "mousemove", "--window", id, "100", std::to_string(y), "keydown",
                     key, "click", "1", "keyup", key})
        .has_value();
  };
  ASSERT_TRUE(click(110, "ctrl"));   // the app link, with Control
  ASSERT_TRUE(click(270, "shift"));  // the mail link, with Shift
  ASSERT_TRUE(click(430, "ctrl"));   // the link the page handles
  EXPECT_TRUE(wait_until(10s, [&] { return handed_off("opened-by=ctrl-click"); }))
      << "the Control-click did not reach open_url";
  ASSERT_TRUE(wait_for_report("handled"));
  settle(1500ms);
  EXPECT_FALSE(handed_off("mailto:")) << "mailto is outside open_url's scope";
  EXPECT_FALSE(handed_off("handled-by-page"));
  auto alive = server_->reports("alive");
  ASSERT_FALSE(alive.empty());
  EXPECT_EQ(alive.back(), dashboard_url()) << "the window left the page";
}

// The page's web notifications go through the notification component: permission is granted by
// the shell, and without a notification service the notification reports an error.
TEST_F(E2e, WebNotificationsGoThroughTheNotificationComponent) {
  open_window("notify");
  ASSERT_NO_FATAL_FAILURE(expect_reports_in_turn({
      {"permission", "granted:granted"},
      {"shown", "error"},  // this session bus has no notification service
  }));
  EXPECT_TRUE(program_->running());
}

// Every page command from the hosted page in the real engine, with the replies the page gets and
// what the user sees: the window title, the badge (the launcher entry's signal) and the address
// handed to the default browser, exactly as checked.
TEST_F(E2e, PageCommandsAnswerTheHostedPage) {
  fs::path signals = dir_ / "signals.txt";
  std::unique_ptr<Program> monitor = record_launcher_entry(signals);
  const std::string id = open_window("commands", {.title = "(.* - )?Velto"});
  ASSERT_TRUE(wait_for_report("done")) << "the page did not finish its calls";

  const std::string store_only =
      R"(resolved:{"error":{"code":"not_available","message":"Native sign-in is only available )"
      R"(in the Mac App Store build of Velto"}})";
  const std::map<std::string, std::string> expected = {
      {"update_state", "resolved:null"},
      {"restart_to_update", "rejected:no update is installed"},
      {"badge", "resolved:null"},
      {"badge-negative",
       "rejected:invalid args `count` for command `set_badge_count`: invalid value: integer `-1`, "
       "expected u32"},
      {"badge-text",
       "rejected:invalid args `count` for command `set_badge_count`: invalid type: string \"3\", "
       "expected u32"},
      {"title", "resolved:null"},
      {"title-missing",
       "rejected:invalid args `title` for command `set_window_title`: command set_window_title "
       "missing required key title"},
      {"deep-links", "resolved:[]"},
      {"apple", store_only},
      {"web-session", store_only},
      {"web-session-missing",
       "rejected:invalid args `url` for command `auth_web_session`: command auth_web_session "
       "missing required key url"},
      {"letter-case", "rejected:Command Set_badge_count not allowed by ACL"},
      {"open", "resolved:null"},
  };
  for (const auto& [name, reply] : expected) {
    EXPECT_EQ(server_->last_report(name).value_or("<none>"), reply) << name;
  }
  EXPECT_TRUE(wait_until(10s, [&] { return window_title(id) == "Commands - Velto"; }))
      << window_title(id).value_or("<none>");
  EXPECT_TRUE(wait_until(10s,
                         [&] {
                           std::string seen = read_file(signals);
                           return seen.find("application://ai.morvanto.desktop.desktop") !=
                                      std::string::npos &&
                                  seen.find("int64 7") != std::string::npos;
                         }))
      << "launcher entry signals seen:\n"
      << read_file(signals);
  // Tab, line breaks and spaces of the page's text never reach the desktop.
  EXPECT_TRUE(wait_until(10s, [&] { return !home_.handoffs().empty(); }));
  EXPECT_EQ(home_.handoffs(), (std::vector<std::string>{"https://example.com/ab%20c?q=1%202"}));
  EXPECT_TRUE(program_->running());
}

// The window title follows the page's title: as it loads, after pushState and popstate, cleaned;
// an embedded frame's title plays no part.
TEST_F(E2e, WindowTitleFollowsThePageButNotItsFrames) {
  const std::string id = open_window("titles", {.title = "(.* - )?Velto"});
  auto title_becomes = [&](const std::string& expected) {
    return wait_until(10s, [&] { return window_title(id) == expected; });
  };
  EXPECT_TRUE(title_becomes("Inbox - Velto")) << window_title(id).value_or("<none>");
  struct Step {
    int step;
    std::string title;
  };
  for (const Step& s :
       {Step{1, "Velto"}, Step{2, "Room - Velto"}, Step{3, "Inbox again - Velto"}}) {
    SCOPED_TRACE(s.step);
    server_->set_value("step", std::to_string(s.step));
    EXPECT_TRUE(title_becomes(s.title)) << window_title(id).value_or("<none>");
  }
  server_->set_value("step", "4");
  auto frame = wait_for_report("frame-title");
  ASSERT_TRUE(frame) << "the frame did not change its title";
  EXPECT_EQ(*frame, "Frame title");
  settle(1500ms);
  EXPECT_EQ(window_title(id).value_or("<none>"), "Inbox again - Velto");
}

// The page scripts' rules as the page sees them: one title report per distinct title, also after
// replaceState, pushState and popstate (in a zero-delay timer, so a title set right after the
// history call is the one reported); a click on a target="_blank" link to another host or port
// taken from the page and handed to open_url, one with Meta, Control, Shift or Alt held or with a
// download attribute left alone; window.open without an address does nothing and returns null;
// the embedded frame's window.open and history untouched; a refused hand-off loads the address in
// place, where the navigation policy hands it to the browser.
TEST_F(E2e, PageScriptsKeepTheirRulesInTheRealEngine) {
  const std::string id = open_window("scripts", {.title = "(.* - )?Velto"});
  auto seen = wait_for_report("scripts");
  ASSERT_TRUE(seen) << "the page did not finish its steps";
  const nlohmann::json expected = {
      {"titles", {"Start", "Other", "Start", "Back"}},
      {"prevented",
       {{"plain", true},
        {"other-port", true},
        {"meta", false},
        {"ctrl", false},
        {"shift", false},
        {"alt", false},
        {"download", false}}},
      {"opened",
       {"https://elsewhere.example/plain", https_url(APP_HOST + ":444", "/elsewhere?other-port")}},
      {"open", {"null", "null"}},
      {"native", {false, true, true}},
  };
  EXPECT_EQ(nlohmann::json::parse(*seen, nullptr, false), expected) << *seen;
  EXPECT_TRUE(wait_until(10s, [&] { return window_title(id) == "Back - Velto"; }))
      << window_title(id).value_or("<none>");
  EXPECT_TRUE(wait_until(10s, [&] { return !home_.handoffs().empty(); }))
      << "the refused hand-off was not loaded in place";
  EXPECT_EQ(home_.handoffs(), (std::vector<std::string>{"https://elsewhere.example/fallback"}));
  EXPECT_TRUE(program_->running());
}

// 1,500 notifications at once while the notification service hangs: the calls over the worker
// pool's bound (4 running, 64 waiting) are refused at once, every call is answered once, and the
// program goes on.
TEST_F(E2e, ABurstOfNotificationsIsBoundedAndTheProgramGoesOn) {
  NotificationService service;
  ASSERT_TRUE(service.wait_ready(10s)) << "the notification service did not start";
  service.hold(true);
  open_window("burst");
  auto early = wait_for_report("settled-1400", 60s);
  ASSERT_TRUE(early) << "the refused calls did not come back while the service hung";
  service.hold(false);
  auto all = wait_for_report("settled-1500", 60s);
  ASSERT_TRUE(all) << "not every call was answered";
  nlohmann::json counts = nlohmann::json::parse(*all, nullptr, false);
  ASSERT_TRUE(counts.is_object()) << *all;
  const int busy = counts.value("busy", -1);
  const int shown = counts.value("ok", -1);
  const int other = counts.value("other", -1);
  EXPECT_GE(busy, 1432) << *all;
  EXPECT_LE(busy, 1436) << *all;
  EXPECT_EQ(busy + shown + other, 1500) << *all;
  EXPECT_EQ(service.titles().size(), static_cast<size_t>(shown + other))
      << server_->last_report("others").value_or("");
  EXPECT_TRUE(program_->running()) << program_->ended_how();
}

// A reply that comes after the page has moved on to another document is dropped: the next
// document never sees it.
TEST_F(E2e, ALateReplyNeverReachesTheNextDocument) {
  NotificationService service;
  ASSERT_TRUE(service.wait_ready(10s)) << "the notification service did not start";
  service.hold(true);
  const std::string id = open_window("late", {.title = "(.* - )?Velto"});
  auto late_id = wait_for_report("late-id");
  ASSERT_TRUE(late_id);
  ASSERT_TRUE(wait_until(10s, [&] { return service.waiting() == 1; }));
  ASSERT_TRUE(wait_for_report("probe")) << "the next document did not load";
  service.hold(false);
  // The next document's own calls are answered (its title), so it would see a stray reply.
  ASSERT_TRUE(wait_until(10s, [&] { return !server_->reports("seen").empty(); }));
  settle(2s);
  for (const std::string& seen : server_->reports("seen")) {
    nlohmann::json message = nlohmann::json::parse(seen, nullptr, false);
    ASSERT_TRUE(message.is_object()) << seen;
    EXPECT_NE(message.value("id", nlohmann::json()).dump(), *late_id) << seen;
  }
  EXPECT_EQ(service.titles(), (std::vector<std::string>{"late"}));
}

// The shell alone: its local page is admitted to a core command that a hosted page is refused.
TEST_F(E2e, ShellLocalPageMayCallCoreCommandsHostedPageMayNot) {
  server_->set_scenario("acl");
  server_->start();
  const std::string local_page = "velto-app://localhost/offline.html";
  // The badge goes out as the launcher entry's signal on the session bus.
  fs::path signals = dir_ / "signals.txt";
  std::unique_ptr<Program> monitor = record_launcher_entry(signals);
  Program local(home_, dir_ / "local.log", {local_page, APP_HOST, cert_path().string()},
                VELTO_E2E_SHELL_PROBE);
  auto answer = wait_for_report("local");
  ASSERT_TRUE(answer) << "the local page did not report:\n" << local.log();
  EXPECT_EQ(*answer, "resolved:\"Velto probe\"");

  // No notification service on this bus: the page gets an error and the program goes on.
  auto notified = wait_for_report("notify");
  ASSERT_TRUE(notified);
  EXPECT_EQ(notified->rfind("rejected:the notification was not shown: ", 0), 0u) << *notified;
  EXPECT_TRUE(local.running());

  EXPECT_TRUE(wait_until(10s,
                         [&] {
                           std::string seen = read_file(signals);
                           return seen.find("application://ai.morvanto.desktop.desktop") !=
                                      std::string::npos &&
                                  seen.find("int64 7") != std::string::npos &&
                                  seen.find("\"count-visible\"") != std::string::npos;
                         }))
      << "launcher entry signals seen:\n"
      << read_file(signals);
  monitor->kill_now();
  local.kill_now();

  Program hosted(home_, dir_ / "hosted.log", {dashboard_url(), APP_HOST, cert_path().string()},
                 VELTO_E2E_SHELL_PROBE);
  auto refused = wait_for_report("acl");
  ASSERT_TRUE(refused) << "the hosted page did not report:\n" << hosted.log();
  EXPECT_EQ(*refused, "rejected:Command plugin:window|title not allowed by ACL");
}

}  // namespace
}  // namespace velto::e2e
