// The launch threads, the recovery loop and the reachability probe, on the virtual clock and
// against real loopback ports.
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "lib/launch.h"
#include "lib/main_window.h"
#include "lib_fixture.h"
#include "loopback.h"

namespace velto::lib::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using namespace std::chrono_literals;

constexpr const char* RETRY_LINE = "launch watchdog: nothing loaded after 20s — retrying";
constexpr const char* GIVE_UP_LINE =
    "launch watchdog: still nothing — offline page + recovery loop";

std::string start_url(uint16_t port) {
  return "https://127.0.0.1:" + std::to_string(port) + "/dashboard";
}

Messages offline_page_messages() {
  return {{"navigate", "main", "velto-app://localhost/offline.html"},
          {"set_title", "main", "Velto"},
          {"show", "main", ""}};
}

// Over the reload bound: the page that says the page stopped working.
Messages stopped_page_messages() {
  return {{"navigate", "main", "velto-app://localhost/stopped.html"},
          {"set_title", "main", "Velto"},
          {"show", "main", ""}};
}

TEST(Probe, ThePortIsTheExplicitOneElseTheSchemesDefaultElse443) {
  struct Case {
    const char* url;
    uint16_t port;
  };
  const Case cases[] = {
      {"https://a.example/", 443},      {"https://a.example:8443/", 8443},
      {"https://a.example:443/", 443},  {"http://a.example/", 80},
      {"ws://a.example/", 80},          {"wss://a.example/", 443},
      {"ftp://a.example/", 21},         {"http://a.example:0/", 0},
      {"velto-app://localhost/x", 443}, {"gopher://a.example:70/", 70},
      {"mailto:a@example.com", 443},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(probe_port(url(c.url)), c.port);
  }
}

TEST(Probe, ARealListeningAndARealClosedLoopbackPort) {
  test::clock();
  test::ListeningPort listening;
  const uint16_t closed = test::closed_port();
  EXPECT_TRUE(*probe_reachable(url(start_url(listening.port()))));
  EXPECT_FALSE(*probe_reachable(url(start_url(closed))));
  EXPECT_FALSE(*probe_reachable(url("mailto:someone@example.com")));
  auto addresses = system_resolve("127.0.0.1", listening.port());
  ASSERT_TRUE(addresses.ok());
  ASSERT_FALSE(addresses->empty());
  EXPECT_TRUE(try_connect(addresses->front(), 700ms));
}

TEST(Probe, EachConnectionAttemptIsBoundedBySevenHundredMilliseconds) {
  // A connection attempt waits on the network in real time, not on the program's clock, so its
  // bound is held here rather than on a timeline.
  EXPECT_EQ(CONNECT_TIMEOUT, 700ms);
}

TEST(Probe, AnIpv6LiteralHostIsProbedWithoutItsBrackets) {
  test::clock();
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 4) != 0) {
    if (fd >= 0) ::close(fd);
    GTEST_SKIP() << "no IPv6 loopback";
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string target = "https://[::1]:" + std::to_string(ntohs(addr.sin6_port)) + "/";
  EXPECT_TRUE(*probe_reachable(url(target)));
  ::close(fd);
}

TEST(Probe, TheResolverIsAskedForTheUrlsHostAndPort) {
  test::clock();
  auto asked = std::make_shared<std::vector<std::pair<std::string, uint16_t>>>();
  auto mutex = std::make_shared<std::mutex>();
  Resolver recording = [asked, mutex](const std::string& host,
                                      uint16_t port) -> Result<std::vector<SocketAddress>> {
    std::lock_guard lock(*mutex);
    asked->emplace_back(host, port);
    return err("not found");
  };
  EXPECT_FALSE(*probe_reachable(url("https://App.Example:8443/x"), recording));
  EXPECT_FALSE(*probe_reachable(url("http://app.example/"), recording));
  EXPECT_FALSE(*probe_reachable(url("gopher://app.example/"), recording));
  std::lock_guard lock(*mutex);
  EXPECT_EQ(*asked, (std::vector<std::pair<std::string, uint16_t>>{
                        {"app.example", 8443}, {"app.example", 80}, {"app.example", 443}}));
}

// A resolver that does not answer until it is released.
struct HangingResolver {
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
};

TEST(Probe, AHangingResolverStillGivesFalseAfterThreeSeconds) {
  auto& clock = test::clock();
  auto hanging = std::make_shared<HangingResolver>();
  Resolver resolver = [hanging](const std::string&,
                                uint16_t) -> Result<std::vector<SocketAddress>> {
    std::unique_lock lock(hanging->mutex);
    hanging->entered = true;
    hanging->cv.notify_all();
    hanging->cv.wait(lock, [&] { return hanging->released; });
    return std::vector<SocketAddress>{};
  };
  const TimePoint t0 = clock.now();
  std::atomic<bool> done{false};
  bool reachable = true;
  std::thread caller([&] {
    reachable = *probe_reachable(url("https://app.velto.test/dashboard"), resolver);
    done = true;
  });
  {
    std::unique_lock lock(hanging->mutex);
    ASSERT_TRUE(hanging->cv.wait_for(lock, seconds(10), [&] { return hanging->entered; }));
  }
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(clock.next_deadline(), t0 + 3s);
  clock.advance_to(t0 + 3s - milliseconds(1));
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(done.load());
  clock.advance_to(t0 + 3s);
  bool ended = false;
  for (int i = 0; i < 500 && !(ended = done.load()); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(ended) << "the probe still waits after 3 s";
  if (!ended) clock.advance(seconds(60));
  caller.join();
  EXPECT_FALSE(reachable);
  // The probe thread ends on its own once the resolver answers; its answer is discarded.
  hanging->release();
}

// An application with the main window, for the launch threads.
class Launch : public ::testing::Test {
 protected:
  Launch() : h_(test::make_context()) {
    test::clock();
    t0_ = test::clock().now();
    EXPECT_TRUE(h_.build(shell::Builder()).ok());
    h_.start();
  }
  ~Launch() override {
    page_loaded_->set();
    for (auto& t : threads_) finish(*t);
  }

  void make_main_window(const std::string& start) {
    start_ = url(start);
    MainWindowParts parts{start_,
                          std::nullopt,
                          "agent",
                          AllowedHosts{{"127.0.0.1"}},
                          std::make_shared<BrowserHandoffGate>(),
                          page_loaded_};
    ASSERT_TRUE(build_main_window(h_.app(), parts).ok());
    h_.pump();
    h_.backend().clear_messages();
  }

  struct Running {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  Running& launch(std::function<void()> body) {
    auto running = std::make_unique<Running>();
    Running* r = running.get();
    r->thread = std::thread([r, body = std::move(body)] {
      body();
      r->done = true;
    });
    threads_.push_back(std::move(running));
    return *r;
  }
  // The launch watchdog and the offline check at launch, each on a thread of its own, for the
  // start address of the main window.
  Running& start_watchdog() {
    return launch([app = h_.app(), s = start_, f = page_loaded_] { launch_watchdog(app, s, f); });
  }
  Running& start_offline_check() {
    return launch(
        [app = h_.app(), s = start_, f = page_loaded_] { offline_check_at_launch(app, s, f); });
  }
  // Lets a finished or finishing thread end, moving time on as it needs.
  void finish(Running& r) {
    for (int i = 0; i < 200 && !r.done; ++i) {
      h_.pump_for(milliseconds(5));
      if (test::clock().sleepers() > 0) test::clock().advance(seconds(1));
    }
    if (r.thread.joinable()) {
      if (r.done) {
        r.thread.join();
      } else {
        ADD_FAILURE() << "a launch thread did not end";
        r.thread.detach();
      }
    }
  }
  // Waits until the earliest sleeper on the clock sleeps until `offset` after the test's start
  // (and `also` holds).
  void wait_for_deadline(
      Duration offset, const std::function<bool()>& also = [] { return true; }) {
    const TimePoint deadline = t0_ + offset;
    ASSERT_TRUE(h_.pump_until([&] {
      auto next = test::clock().next_deadline();
      return next && *next == deadline && also();
    })) << "nothing sleeps until +"
        << std::chrono::duration<double>(offset).count() << " s";
  }
  // The same, then moves time there.
  void advance_to(
      Duration offset, const std::function<bool()>& also = [] { return true; }) {
    wait_for_deadline(offset, also);
    test::clock().advance_to(t0_ + offset);
  }
  bool logged(const std::string& line) {
    const Lines lines = log_.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  Messages messages() {
    h_.pump();
    return h_.backend().messages();
  }
  void load(const char* page) { h_.load_page("main", url(page)); }

  TimePoint t0_;
  Url start_;
  std::shared_ptr<PageLoadedFlag> page_loaded_ = std::make_shared<PageLoadedFlag>();
  shell::HeadlessHarness h_;
  test::LogCapture log_;
  std::vector<std::unique_ptr<Running>> threads_;
};

TEST_F(Launch, TheFallbackShowsAHiddenWindowAfterOneAndAHalfSeconds) {
  make_main_window("https://127.0.0.1:1/dashboard");
  Running& r = launch([app = h_.app()] { show_main_window_if_hidden(app); });
  advance_to(1500ms);
  ASSERT_TRUE(h_.pump_until([&] { return r.done.load(); }));
  EXPECT_EQ(messages(), (Messages{{"show", "main", ""}}));
  EXPECT_TRUE(h_.backend().window("main")->visible);
}

TEST_F(Launch, TheFallbackLeavesAVisibleWindowAndAFailedQueryAlone) {
  make_main_window("https://127.0.0.1:1/dashboard");
  for (bool query_fails : {false, true}) {
    SCOPED_TRACE(query_fails);
    h_.backend().window("main")->visible = !query_fails;
    if (query_fails) h_.backend().fail("is_visible", "gone");
    t0_ = test::clock().now();
    Running& r = launch([app = h_.app()] { show_main_window_if_hidden(app); });
    advance_to(1500ms);
    ASSERT_TRUE(h_.pump_until([&] { return r.done.load(); }));
    EXPECT_TRUE(messages().empty());
  }
}

TEST_F(Launch, WithoutAMainWindowTheThreadsEndQuietlyButTheOfflineCheck) {
  start_ = url(start_url(test::closed_port()));
  Running& fallback = launch([app = h_.app()] { show_main_window_if_hidden(app); });
  Running& watchdog = start_watchdog();
  ASSERT_TRUE(h_.pump_until([] { return test::clock().sleepers() == 2; }));
  advance_to(1500ms);
  advance_to(20s);
  ASSERT_TRUE(h_.pump_until([&] { return fallback.done && watchdog.done; }));
  EXPECT_TRUE(log_.lines().empty());
  t0_ = test::clock().now();
  Running& check = start_offline_check();
  advance_to(5s);
  ASSERT_TRUE(h_.pump_until([&] { return check.done.load(); }));
  EXPECT_EQ(log_.lines(), Lines{"offline check: main window not found"});
}

TEST_F(Launch, APageThatLoadsInTimeLeavesNoLine) {
  make_main_window(start_url(test::closed_port()));
  Running& r = start_watchdog();
  ASSERT_TRUE(h_.pump_until([] { return test::clock().sleepers() == 1; }));
  test::clock().advance_to(t0_ + seconds(19));
  load(start_.href().c_str());
  advance_to(20s);
  ASSERT_TRUE(h_.pump_until([&] { return r.done.load(); }));
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_TRUE(h_.backend().messages("navigate").empty());
}

TEST_F(Launch, APageThatLoadsBetweenTheTwoChecksGivesOneRetry) {
  make_main_window(start_url(test::closed_port()));
  Running& r = start_watchdog();
  advance_to(20s);
  wait_for_deadline(40s, [&] { return logged(RETRY_LINE); });
  EXPECT_EQ(messages(), (Messages{{"navigate", "main", start_.href()}}));
  load(start_.href().c_str());
  advance_to(40s);
  ASSERT_TRUE(h_.pump_until([&] { return r.done.load(); }));
  EXPECT_EQ(log_.lines(), Lines{RETRY_LINE});
  EXPECT_EQ(h_.backend().messages("navigate").size(), 1u);
}

TEST_F(Launch, NothingLoadedAfterFortySecondsGivesTheOfflinePageAndRecovery) {
  make_main_window(start_url(test::closed_port()));
  Running& r = start_watchdog();
  advance_to(20s);
  advance_to(40s, [&] { return logged(RETRY_LINE); });
  // In the recovery loop: the first unreachable probe shows the offline page again.
  advance_to(40s + 3s, [&] { return logged(GIVE_UP_LINE); });
  advance_to(40s + 2 * 3s);
  advance_to(40s + 3 * 3s);
  wait_for_deadline(40s + 4 * 3s);
  Messages expected{{"navigate", "main", start_.href()}};
  for (int shown = 0; shown < 2; ++shown) {
    for (const auto& m : offline_page_messages()) expected.push_back(m);
  }
  EXPECT_EQ(messages(), expected);
  // The offline page finishes loading: the loop returns at its next check.
  load("velto-app://localhost/offline.html");
  h_.backend().clear_messages();
  advance_to(40s + 4 * 3s);
  ASSERT_TRUE(h_.pump_until([&] { return r.done.load(); }));
  EXPECT_EQ(log_.lines(), (Lines{RETRY_LINE, GIVE_UP_LINE}));
  EXPECT_TRUE(h_.backend().messages("navigate").empty());
}

TEST_F(Launch, NetworkOffAtLaunch) {
  make_main_window(start_url(test::closed_port()));
  Running& r = start_offline_check();
  advance_to(5s);
  // Second probe fails: the line, the offline page, then the recovery loop's first wait.
  advance_to(5s + 3s, [&] { return logged(OFFLINE_LINE); });
  advance_to(5s + 2 * 3s);
  advance_to(5s + 3 * 3s);
  wait_for_deadline(5s + 4 * 3s);
  Messages expected = offline_page_messages();
  for (const auto& m : offline_page_messages()) expected.push_back(m);
  EXPECT_EQ(messages(), expected);
  load("velto-app://localhost/offline.html");
  advance_to(5s + 4 * 3s);
  ASSERT_TRUE(h_.pump_until([&] { return r.done.load(); }));
  EXPECT_EQ(log_.lines(), Lines{OFFLINE_LINE});
}

TEST_F(Launch, AReachableHostAtLaunchEndsTheOfflineCheckAtOnce) {
  test::ListeningPort listening;
  make_main_window(start_url(listening.port()));
  Running& r = start_offline_check();
  ASSERT_TRUE(h_.pump_until([&] { return r.done.load(); }));
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_TRUE(messages().empty());
}

TEST_F(Launch, ALoadBeforeTheSecondProbeEndsTheOfflineCheck) {
  make_main_window(start_url(test::closed_port()));
  Running& r = start_offline_check();
  ASSERT_TRUE(h_.pump_until([&] {
    auto next = test::clock().next_deadline();
    return next && *next == t0_ + 5s;
  }));
  load(start_.href().c_str());
  advance_to(5s);
  ASSERT_TRUE(h_.pump_until([&] { return r.done.load(); }));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(Launch, ALoadDuringTheSecondProbeStillEndsTheOfflineCheck) {
  make_main_window(start_url(test::closed_port()));
  // Both probes find the host unreachable; a page finishes loading while the second one runs.
  auto probes = std::make_shared<std::atomic<int>>(0);
  Resolver resolver = [probes, flag = page_loaded_](
                          const std::string&, uint16_t) -> Result<std::vector<SocketAddress>> {
    if (++*probes == 2) flag->set();
    return err("unreachable");
  };
  Running& r = launch([app = h_.app(), s = start_, f = page_loaded_, resolver] {
    offline_check_at_launch(app, s, f, resolver);
  });
  advance_to(5s, [&] { return probes->load() == 1; });
  ASSERT_TRUE(h_.pump_until([&] { return r.done.load(); }));
  EXPECT_EQ(probes->load(), 2);
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_TRUE(messages().empty());
}

class Recovery : public Launch {
 protected:
  // A pass of the loop against a host that answers: the probe 3 s after `at`, the line and the
  // start address at once, four settle waits of 3 s with nothing else, then the offline page
  // (posted before the next probe's wait). Returns the time of the pass's last settle wait.
  Duration reachable_pass(Duration at, int attempt) {
    const std::string line =
        "recovery: reachable, loading the app (attempt " + std::to_string(attempt) + ")";
    at += 3s;
    advance_to(at);
    for (int wait = 1; wait <= 4; ++wait) {
      at += 3s;
      wait_for_deadline(at, [&] { return logged(line); });
      EXPECT_EQ(messages(), (Messages{{"navigate", "main", start_.href()}}))
          << "attempt " << attempt << ", settle wait " << wait;
      test::clock().advance_to(t0_ + at);
    }
    wait_for_deadline(at + 3s);
    Messages expected{{"navigate", "main", start_.href()}};
    for (const auto& m : offline_page_messages()) expected.push_back(m);
    EXPECT_EQ(messages(), expected) << "attempt " << attempt;
    h_.backend().clear_messages();
    return at;
  }
};

TEST_F(Recovery, AReachableHostIsRetriedEveryPassUntilAPageLoads) {
  test::ListeningPort listening;
  make_main_window(start_url(listening.port()));
  shell::Window main = *h_.app().get_window("main");
  Running& r = launch([main, s = start_, f = page_loaded_] { recovery_loop(main, s, *f); });
  Duration at = Duration::zero();
  at = reachable_pass(at, 1);
  EXPECT_EQ(at, 15s);
  at = reachable_pass(at, 2);
  EXPECT_EQ(at, 30s);
  // The third pass: a page loads during the settle waits; the loop returns at the next one.
  advance_to(at + 3s);
  wait_for_deadline(at + 2 * 3s,
                    [&] { return logged("recovery: reachable, loading the app (attempt 3)"); });
  EXPECT_EQ(messages(), (Messages{{"navigate", "main", start_.href()}}));
  load(start_.href().c_str());
  h_.pump();
  h_.backend().clear_messages();
  advance_to(at + 2 * 3s);
  ASSERT_TRUE(h_.pump_until([&] { return r.done.load(); }));
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(log_.lines(), (Lines{"recovery: reachable, loading the app (attempt 1)",
                                 "recovery: reachable, loading the app (attempt 2)",
                                 "recovery: reachable, loading the app (attempt 3)"}));
}

TEST_F(Recovery, AHostThatAnsweredThenStopsGetsTheOfflinePageOnceMore) {
  std::optional<test::ListeningPort> listening(std::in_place);
  make_main_window(start_url(listening->port()));
  shell::Window main = *h_.app().get_window("main");
  Running& r = launch([main, s = start_, f = page_loaded_] { recovery_loop(main, s, *f); });
  // Reachable while no page loads: the start address, then the offline page once more.
  Duration at = reachable_pass(Duration::zero(), 1);
  // The host goes away: the loop only probes, every 3 s, and shows nothing again.
  listening.reset();
  for (int pass = 1; pass <= 3; ++pass) {
    at += 3s;
    advance_to(at);
  }
  wait_for_deadline(at + 3s);
  EXPECT_TRUE(messages().empty());
  page_loaded_->set();
  advance_to(at + 3s);
  ASSERT_TRUE(h_.pump_until([&] { return r.done.load(); }));
  EXPECT_EQ(log_.lines(), Lines{"recovery: reachable, loading the app (attempt 1)"});
}

TEST_F(Launch, AnUnreachableHostShowsTheOfflinePageOnceThenOnlyProbes) {
  make_main_window(start_url(test::closed_port()));
  shell::Window main = *h_.app().get_window("main");
  Running& r = launch([main, s = start_, f = page_loaded_] { recovery_loop(main, s, *f); });
  for (int pass = 1; pass <= 5; ++pass) advance_to(pass * 3s);
  wait_for_deadline(6 * 3s);
  EXPECT_EQ(messages(), offline_page_messages());
  page_loaded_->set();
  advance_to(6 * 3s);
  ASSERT_TRUE(h_.pump_until([&] { return r.done.load(); }));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(Launch, BothLoopsAtOnceKeepTheirOwnAttemptNumbers) {
  const uint16_t port = test::closed_port();
  make_main_window(start_url(port));
  Running& check = start_offline_check();
  Running& watchdog = start_watchdog();
  auto& clock = test::clock();
  // Move time on, always to the next sleeper, until both threads are in their recovery loops.
  auto run_until = [&](const std::function<bool()>& done) {
    for (int step = 0; step < 400 && !done(); ++step) {
      ASSERT_TRUE(h_.pump_until([&] { return clock.sleepers() == 2; }));
      clock.advance_to_next_sleeper();
      h_.pump_for(milliseconds(1));
    }
    ASSERT_TRUE(done());
  };
  run_until([&] { return logged(OFFLINE_LINE) && logged(GIVE_UP_LINE); });
  // The host comes back.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 64), 0);
  auto count = [&](const std::string& line) {
    const Lines lines = log_.lines();
    return std::count(lines.begin(), lines.end(), line);
  };
  const std::string first = "recovery: reachable, loading the app (attempt 1)";
  const std::string second = "recovery: reachable, loading the app (attempt 2)";
  run_until([&] { return count(second) == 2; });
  EXPECT_EQ(count(first), 2);
  // A page loads while both loops wait: each returns at its next check, at most one interval
  // later.
  ASSERT_TRUE(h_.pump_until([&] { return clock.sleepers() == 2; }));
  load(start_.href().c_str());
  const TimePoint loaded_at = clock.now();
  ASSERT_TRUE(h_.pump_until([&] {
    const size_t running = (check.done ? 0 : 1) + (watchdog.done ? 0 : 1);
    // Time moves only while every running loop waits, to the earliest of their deadlines.
    if (running > 0 && clock.sleepers() == running) clock.advance_to_next_sleeper();
    return running == 0;
  }));
  EXPECT_LE(clock.now() - loaded_at, 3s);
  ::close(fd);
}

TEST_F(Launch, TheOfflinePageIsShownEvenWhenItsNavigationCannotBePosted) {
  make_main_window(start_url(test::closed_port()));
  shell::Window main = *h_.app().get_window("main");
  show_offline_page(main);
  EXPECT_EQ(messages(), offline_page_messages());
  EXPECT_EQ(h_.exit(), 0);
  show_offline_page(main);
  const Lines lines = log_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("navigate to offline page failed: ", 0), 0u) << lines[0];
  // The stopped page goes the same way.
  log_.clear();
  show_stopped_page(main);
  const Lines stopped = log_.lines();
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].rfind("navigate to stopped page failed: ", 0), 0u) << stopped[0];
}

// The page at the top of the window goes away: its content process ends (a frame redirected to a
// file: address crashes it), or its load fails after it was committed (a redirect to data:).
class GonePage : public Launch {
 protected:
  void gone(shell::PageGone reason = shell::PageGone::Crashed, const std::string& detail = "") {
    h_.pump();
    h_.backend().clear_messages();
    h_.page_gone("main", reason, detail);
  }
  // The messages once the reload thread has posted `count` of them.
  Messages wait_messages(size_t count) {
    EXPECT_TRUE(h_.pump_until([&] { return h_.backend().messages().size() >= count; }));
    h_.pump_for(milliseconds(20));
    return messages();
  }
};

TEST_F(GonePage, EachReasonGetsItsLineAndTheAppIsLoadedAgain) {
  test::ListeningPort listening;
  make_main_window(start_url(listening.port()));
  load(start_.href().c_str());
  struct Case {
    shell::PageGone reason;
    const char* line;
  };
  const Case cases[] = {
      {shell::PageGone::Crashed, "web content process ended (crashed); loading the app again"},
      {shell::PageGone::OutOfMemory,
       "web content process ended (ran out of memory); loading the app again"},
      {shell::PageGone::Terminated, "web content process ended (was ended); loading the app again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    log_.clear();
    gone(c.reason);
    EXPECT_EQ(wait_messages(1), (Messages{{"navigate", "main", start_.href()}}));
    EXPECT_EQ(log_.lines(), Lines{c.line});
  }
  // The bound is shared by every reason: a failed load is the fourth within the minute.
  log_.clear();
  gone(shell::PageGone::LoadFailed, "Not allowed to use restricted network port");
  h_.pump_for(milliseconds(100));
  EXPECT_EQ(messages(), stopped_page_messages());
  EXPECT_EQ(log_.lines(),
            Lines{"page load failed after the page was shown (Not allowed to use restricted "
                  "network port); not loading the app again after 3 reloads within 60s"});
}

TEST_F(GonePage, AFailedLoadLoadsTheAppAgainAndAnUnreachableHostGetsTheOfflinePage) {
  make_main_window(start_url(test::closed_port()));
  load(start_.href().c_str());
  gone(shell::PageGone::LoadFailed, "Not allowed to use restricted network port");
  EXPECT_EQ(wait_messages(3), offline_page_messages());
  EXPECT_EQ(log_.lines(), Lines{"page load failed after the page was shown (Not allowed to use "
                                "restricted network port); loading the app again"});
}

TEST_F(GonePage, APageThatGoesAtEveryLoadIsLoadedAgainThreeTimesAMinute) {
  test::ListeningPort listening;
  make_main_window(start_url(listening.port()));
  const std::string again = "web content process ended (crashed); loading the app again";
  const std::string refused =
      "web content process ended (crashed); not loading the app again after 3 reloads within 60s";
  for (int reload = 1; reload <= 3; ++reload) {
    test::clock().advance(seconds(10));
    gone();
    EXPECT_EQ(wait_messages(1), (Messages{{"navigate", "main", start_.href()}})) << reload;
  }
  // The fourth within a minute of the first: the app is not loaded again; the window shows the
  // stopped page at once instead of the page that is gone.
  test::clock().advance(seconds(29));
  gone();
  EXPECT_EQ(messages(), stopped_page_messages());
  h_.pump_for(milliseconds(100));
  EXPECT_EQ(messages(), stopped_page_messages());
  EXPECT_EQ(log_.lines(), (Lines{again, again, again, refused}));
  // Sixty seconds after the first reload, one more is admitted.
  test::clock().advance(seconds(11));
  gone();
  EXPECT_EQ(wait_messages(1), (Messages{{"navigate", "main", start_.href()}}));
  gone();
  h_.pump_for(milliseconds(100));
  EXPECT_EQ(messages(), stopped_page_messages());
  EXPECT_EQ(log_.lines(), (Lines{again, again, again, refused, again, refused}));
}

}  // namespace
}  // namespace velto::lib::test
