// The round trip of a page command through the command bridge in the real engine.
//
// A page served over HTTPS from 127.0.0.1 awaits the same call again and again and times each
// round trip with performance.now(). The benchmark runs it in several ways, each in a program of
// its own, round after round:
//   floor       the engine's plain script-message channel: the page posts the call's JSON to a
//               message handler of its own world and the native side answers by running a
//               script in the page, as the bridge does;
//   floor-reply the same channel answering through the engine's own reply to postMessage;
//   floor-scheme the page fetches the call from a URI scheme of the program's own, whose handler
//               answers with the reply;
//   floor-message the engine's user messages between a web process extension and the view
//               (floor_extension.cpp), the channel the window shell's bridge uses;
//   transport   the window shell's page API and transport (DOM events, the bridge's private
//               world, its user messages) with a native side that answers every call at once:
//               the bridge without its key and permission checks and without dispatch;
//   bridge      Velto's shell as the program builds it: invoke key, permission check for the
//               window and the page, dispatch and reply, for a command the manifest admits for
//               the hosted application ("plugin:event|unlisten").
// It also times the permission check alone for that call, in this process.
//
//   velto_bench_bridge --port <n> [--calls 4000] [--rounds 3] [--warmup 200] [--batch 100]
//                      [--modes floor,bridge] [--cpus two|all|<list>]
//                      [--wrap "valgrind --tool=callgrind ..."]
//
// --modes runs only the channels named; --cpus holds every program to the same CPUs, by default
// two (see hold_to_cpus), which steadies the rounds on a shared machine; --wrap starts each
// program under another one (a profiler: give it a long --timeout-ms). The goals: the bridge's time
// per call (from calls/s) at most 1.10x the plain script-message channel's, its median at
// most 1.15x and its 99th percentile at most 1.5x, in every round; each round's ratios are printed.
//
// The engine gives pages the time in whole milliseconds only, so the page times its calls in
// batches of --batch calls: the median and the 99th percentile are those of the mean call time
// of each batch, in steps of 1 ms / batch (10 µs at the default batch of 100).
//
// It needs an X display and a private session bus (tests/e2e/run_e2e.sh makes both).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "bench_support.h"
#include "context/app_context.h"
#include "lib/run.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "shell/gtk/gtk_backend.h"

namespace {

namespace fs = std::filesystem;
using namespace velto;
using namespace velto::bench;
using namespace std::chrono_literals;

constexpr const char* MODES[] = {"floor",         "floor-reply", "floor-scheme",
                                 "floor-message", "transport",   "bridge"};
constexpr const char* COMMAND = "plugin:event|unlisten";

// The page: awaits `calls` round trips after `warmup` untimed ones and reports every time.
std::string page(int calls, int warmup, int batch) {
  return std::string(
             "<!doctype html><html><head><meta charset=\"utf-8\"><title>Bridge</title></head>"
             "<body><p>Bridge benchmark</p><script>\n"
             "var CALLS = ") +
         std::to_string(calls) + ", WARMUP = " + std::to_string(warmup) +
         ", BATCH = " + std::to_string(batch) +
         ";\n"
         "function report(name, value) {\n"
         "  return fetch('/report?name=' + name, {method: 'POST', body: String(value)});\n"
         "}\n"
         "var mode = location.pathname.slice(1);\n"
         "var pending = new Map(), nextId = 1;\n"
         "window.__floorReply = function (text) {\n"
         "  var m = JSON.parse(text), p = pending.get(m.id);\n"
         "  if (p) { pending.delete(m.id); p(m.payload); }\n"
         "};\n"
         "function message() {\n"
         "  return JSON.stringify({id: nextId++, cmd: '" +
         COMMAND +
         "', args: {event: 'bench', eventId: 1}});\n"
         "}\n"
         "var calls = {\n"
         "  'floor': function () {\n"
         "    return new Promise(function (resolve) {\n"
         "      var text = message();\n"
         "      pending.set(nextId - 1, resolve);\n"
         "      window.webkit.messageHandlers.floor.postMessage(text);\n"
         "    });\n"
         "  },\n"
         "  'floor-reply': function () {\n"
         "    return window.webkit.messageHandlers.floorReply.postMessage(message())\n"
         "      .then(function (text) { return JSON.parse(text).payload; });\n"
         "  },\n"
         "  'floor-scheme': function () {\n"
         "    return fetch('velto-bench-ipc://localhost/call', {method: 'POST', body: message()})\n"
         "      .then(function (r) { return r.text(); })\n"
         "      .then(function (text) { return JSON.parse(text).payload; });\n"
         "  },\n"
         "  'floor-message': function () {\n"
         "    return new Promise(function (resolve) {\n"
         "      __floorPost(message(), function (text) { resolve(JSON.parse(text).payload); });\n"
         "    });\n"
         "  },\n"
         "  'transport': function () {\n"
         "    return window.__VELTO__.core.invoke('" +
         COMMAND +
         "', {event: 'bench', eventId: 1});\n"
         "  }\n"
         "};\n"
         "calls['bridge'] = calls['transport'];\n"
         "// The engine gives pages whole milliseconds: calls are timed in batches of BATCH.\n"
         "async function run() {\n"
         "  var call = calls[mode];\n"
         "  try {\n"
         "    for (var i = 0; i < WARMUP; i++) await call();\n"
         "    var times = [];\n"
         "    var start = performance.now();\n"
         "    for (var done = 0; done < CALLS; done += BATCH) {\n"
         "      var t = performance.now();\n"
         "      for (var k = 0; k < BATCH; k++) await call();\n"
         "      times.push((performance.now() - t) / BATCH);\n"
         "    }\n"
         "    var total = performance.now() - start;\n"
         "    report('result', JSON.stringify({times: times, total: total,\n"
         "                                     calls: times.length * BATCH}));\n"
         "  } catch (e) {\n"
         "    report('result', JSON.stringify({error: String(e)}));\n"
         "  }\n"
         "}\n"
         "if (document.readyState === 'complete') run();\n"
         "else addEventListener('load', run);\n"
         "</script></body></html>";
}

uint64_t id_of(const std::string& message) {
  nlohmann::json m = nlohmann::json::parse(message, nullptr, false);
  if (m.is_object() && m.contains("id") && m["id"].is_number_unsigned())
    return m["id"].get<uint64_t>();
  return 0;
}

std::string reply_for(uint64_t id) {
  return R"({"kind":"reply","id":)" + std::to_string(id) + R"(,"ok":true,"payload":null})";
}

void quit_on_sigterm(std::function<void()> quit) {
  static std::function<void()> stored;
  stored = std::move(quit);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        stored();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// ---- floor: a plain web view with a message handler in the page's own world -----------------

void on_floor_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  const std::string reply = reply_for(id_of(text));
  const std::string script = "__floorReply(" + nlohmann::json(reply).dump() + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_floor_reply_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer) {
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  JSCValue* answer =
      jsc_value_new_string(jsc_value_get_context(value), reply_for(id_of(text)).c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void on_floor_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  std::string text;
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char buffer[4096];
    gssize n;
    while ((n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr)) > 0)
      text.append(buffer, static_cast<size_t>(n));
    g_object_unref(body);
  }
  const std::string reply = reply_for(id_of(text));
  GBytes* bytes = g_bytes_new(reply.data(), reply.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

gboolean on_floor_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  GVariant* p = webkit_user_message_get_parameters(message);
  const std::string text =
      p && g_variant_is_of_type(p, G_VARIANT_TYPE_STRING) ? g_variant_get_string(p, nullptr) : "";
  const std::string reply = reply_for(id_of(text));
  webkit_user_message_send_reply(
      message, webkit_user_message_new("floor", g_variant_new_string(reply.c_str())));
  return TRUE;
}

int run_floor(const std::string& url, const std::string& cert) {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_get_default();
  GError* error = nullptr;
  if (GTlsCertificate* c = g_tls_certificate_new_from_file(cert.c_str(), &error)) {
    webkit_web_context_allow_tls_certificate_for_host(context, c, "localhost");
    g_object_unref(c);
  } else {
    std::fprintf(stderr, "certificate: %s\n", error ? error->message : "unreadable");
    return 1;
  }
  webkit_web_context_set_web_extensions_directory(context, FLOOR_EXTENSION_DIR);
  webkit_web_context_register_uri_scheme(context, "velto-bench-ipc", on_floor_scheme_request,
                                         nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "velto-bench-ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velto-bench-ipc");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_floor_user_message), nullptr);
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_floor_message), view);
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  g_signal_connect(content, "script-message-with-reply-received::floorReply",
                   G_CALLBACK(on_floor_reply_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floorReply",
                                                                         nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(window);
  quit_on_sigterm([] { gtk_main_quit(); });
  gtk_main();
  return 0;
}

// ---- the shell's programs --------------------------------------------------------------------

Settings settings_for(int port, const std::string& cert) {
  Settings settings;
  settings.prod_url = "https://localhost:" + std::to_string(port) + "/bridge";
  settings.app_host = "localhost:" + std::to_string(port);
  settings.test_tls_cert = cert;
  return settings;
}

std::shared_ptr<const AppContext> bench_context(int port, const std::string& cert) {
  auto context = build_app_context(WebAssets{}, settings_for(port, cert));
  if (!context) {
    std::fprintf(stderr, "context: %s\n", context.error().text().c_str());
    std::exit(1);
  }
  // A name of its own on the session bus, apart from a real instance of the program.
  context->config.identifier += ".bench";
  return std::make_shared<const AppContext>(std::move(*context));
}

// The GTK backend as the program makes it for the context.
std::unique_ptr<shell::Backend> make_backend(const AppContext& context) {
  const lib::StartValues start = lib::start_values_or_stop(context.settings.prod_url);
  return shell::make_gtk_backend(lib::backend_options(context, start.start));
}

shell::WindowSpec window_spec(const std::string& url) {
  shell::WindowSpec spec;
  spec.label = "main";
  spec.url = *Url::parse(url);
  spec.title = "Bridge benchmark";
  spec.inner_size = {800, 600};
  spec.visible = true;
  return spec;
}

// The transport alone: the backend with a host whose window answers every call at once.
class AnsweringHost final : public shell::AppEvents {
 public:
  AnsweringHost(shell::Backend& backend, std::shared_ptr<const AppContext> context, std::string url)
      : backend_(backend), context_(std::move(context)), url_(std::move(url)) {}
  void on_ready() override {
    shell::BackendWindowSpec spec;
    spec.window = window_spec(url_);
    for (const auto& script : context_->page_api_scripts) spec.page_api_scripts.push_back(script);
    spec.invoke_key = "bench";
    auto events = std::make_shared<Answering>(*this);
    auto made = backend_.create_window(std::move(spec), events);
    if (!made) {
      std::fprintf(stderr, "window: %s\n", made.error().text().c_str());
      return;
    }
    window_ = std::move(*made);
    events_ = std::move(events);
  }
  void on_run_event(shell::RunEvent) override {}
  void on_menu_event(const std::string&) override {}
  void on_open_urls(std::vector<std::string>) override {}
  std::optional<std::string> asset(std::string_view) override { return {}; }
  void on_appearance_changed() override {}

 private:
  // The window's events: every call answered at once, everything else refused or ignored.
  class Answering final : public shell::WindowEvents {
   public:
    explicit Answering(AnsweringHost& host) : host_(host) {}
    void window_event(shell::WindowEvent&) override {}
    bool navigation(const Url&) override { return true; }
    void page_load(const Url&, shell::PageLoadEvent) override {}
    bool download(shell::DownloadEvent&) override { return false; }
    shell::PermissionDecision media_permission(const std::optional<Url>&,
                                               shell::MediaKind) override {
      return shell::PermissionDecision::Deny;
    }
    std::optional<uint64_t> page_message(const shell::CallingPage& page,
                                         std::string message) override {
      const uint64_t id = id_of(message);
      if (host_.window_) (void)host_.window_->send_reply(page.document, id, reply_for(id));
      return id;
    }
    void new_window_request(const Url&) override {}
    void page_gone(shell::PageGone, const std::string&) override {}

   private:
    AnsweringHost& host_;
  };

  shell::Backend& backend_;
  std::shared_ptr<const AppContext> context_;
  std::string url_;
  std::unique_ptr<shell::BackendWindow> window_;
  std::shared_ptr<Answering> events_;
};

int run_transport(const std::string& url, int port, const std::string& cert) {
  auto context = bench_context(port, cert);
  std::unique_ptr<shell::Backend> backend = make_backend(*context);
  AnsweringHost host(*backend, context, url);
  shell::Backend* raw = backend.get();
  quit_on_sigterm([raw] { raw->quit(); });
  backend->run(host);
  return 0;
}

int run_bridge(const std::string& url, int port, const std::string& cert) {
  shell::Builder builder;
  builder.setup([url](shell::AppHandle app) -> Status {
    auto window = app.build_webview_window(window_spec(url));
    if (!window) return window.error();
    return {};
  });
  auto context = bench_context(port, cert);
  auto app = shell::build_app(std::move(builder), context, make_backend(*context));
  if (!app) {
    std::fprintf(stderr, "build: %s\n", app.error().text().c_str());
    return 1;
  }
  shell::run_event_loop(std::move(*app), {});
}

// ---- the driver ------------------------------------------------------------------------------

// Nanoseconds per permission check of the benchmark's call, in this process.
double check_cost_ns(int port, const std::string& cert) {
  auto context = bench_context(port, cert);
  const Url page_url = *Url::parse("https://localhost:" + std::to_string(port) + "/bridge");
  CommandCaller caller;
  caller.window_label = "main";
  caller.page_url = &page_url;
  constexpr int N = 200000;
  size_t admitted = 0;
  for (int i = 0; i < 1000; ++i) admitted += authorize_command(*context, COMMAND, caller).ok();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < N; ++i) admitted += authorize_command(*context, COMMAND, caller).ok();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (admitted != static_cast<size_t>(N) + 1000) {
    std::cerr << "the manifest does not admit " << COMMAND << " for the page\n";
    return std::nan("");
  }
  return std::chrono::duration<double, std::nano>(elapsed).count() / N;
}

struct Round {
  std::vector<double> times_us;
  double calls_per_s = 0;
};

// A channel's rounds by their number: a failed round leaves a gap, so that rounds are compared
// with the same rounds of another channel.
struct Sample {
  std::map<int, Round> rounds;
  int failures = 0;

  std::vector<double> times_us() const {
    std::vector<double> all;
    for (const auto& [n, round] : rounds)
      all.insert(all.end(), round.times_us.begin(), round.times_us.end());
    return all;
  }
  std::vector<double> calls_per_s() const {
    std::vector<double> all;
    for (const auto& [n, round] : rounds) all.push_back(round.calls_per_s);
    return all;
  }
};

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by))
    if (!part.empty()) out.push_back(part);
  return out;
}

// Holds this process, and so every program it starts, to some CPUs: "two" (the last two of those
// it may use, when it may use four or more), "all" (no change) or a list such as "4,5". A round
// trip wakes the page's process and the program's in turn: on a shared machine, where the cores
// it lands on are idle or busy by chance, that swings more than the channels differ. Returns the
// CPUs held to, empty when none.
std::string hold_to_cpus(const std::string& choice) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (choice == "all" || sched_getaffinity(0, sizeof allowed, &allowed) != 0) return "";
  std::vector<int> cpus;
  if (choice == "two") {
    std::vector<int> mine;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) mine.push_back(c);
    if (mine.size() < 4) return "";
    cpus.assign(mine.end() - 2, mine.end());
  } else {
    for (const std::string& c : split(choice, ',')) {
      char* end = nullptr;
      const long n = std::strtol(c.c_str(), &end, 10);
      if (*end != '\0' || n < 0 || n >= CPU_SETSIZE || !CPU_ISSET(n, &allowed)) {
        std::cerr << "--cpus: " << c << " is not a CPU this process may use\n";
        std::exit(2);
      }
      cpus.push_back(static_cast<int>(n));
    }
  }
  cpu_set_t held;
  CPU_ZERO(&held);
  std::string text;
  for (int c : cpus) {
    CPU_SET(c, &held);
    text += (text.empty() ? "" : ",") + std::to_string(c);
  }
  if (cpus.empty() || sched_setaffinity(0, sizeof held, &held) != 0) return "";
  return text;
}

// The bridge against the plain channel: time per call (from calls/s), median, 99th percentile.
struct Ratios {
  double per_call, median, p99;
};
Ratios ratios(const std::vector<double>& bridge_times, double bridge_calls_per_s,
              const std::vector<double>& floor_times, double floor_calls_per_s) {
  return {floor_calls_per_s / bridge_calls_per_s, median(bridge_times) / median(floor_times),
          percentile(bridge_times, 99) / percentile(floor_times, 99)};
}

constexpr double GOAL_PER_CALL = 1.10, GOAL_MEDIAN = 1.15, GOAL_P99 = 1.5;

std::string against_goal(double ratio, double goal) {
  return fixed(ratio, 2) + "x (goal ≤ " + fixed(goal, 2) + "x" +
         (ratio <= goal ? ", met)" : ", missed)");
}

int drive(const Options& options, const char* self) {
  const int port = options.integer("port", 0);
  const int calls = std::max(1, options.integer("calls", 4000));
  const int rounds = std::max(1, options.integer("rounds", 3));
  const int warmup = std::max(0, options.integer("warmup", 200));
  const int batch = std::max(1, options.integer("batch", 100));
  const auto timeout = std::chrono::milliseconds(options.integer("timeout-ms", 60000));
  if (port <= 0) {
    std::cerr << "usage: " << self
              << " --port <n> [--calls 4000] [--rounds 3] [--warmup 200] [--batch 100]"
                 " [--timeout-ms 60000]\n";
    return 2;
  }
  std::vector<std::string> modes;
  for (const std::string& m : split(options.text("modes", ""), ','))
    if (std::find(std::begin(MODES), std::end(MODES), m) != std::end(MODES)) modes.push_back(m);
  if (modes.empty()) modes.assign(std::begin(MODES), std::end(MODES));
  const std::vector<std::string> wrap = split(options.text("wrap", ""), ' ');
  if (const std::string held = hold_to_cpus(options.text("cpus", "two")); !held.empty())
    std::cout << "every program held to CPUs " << held << "\n";
  TempFolder work("velto-bench-bridge");
  const fs::path cert = work.path() / "cert.pem", key = work.path() / "key.pem";
  PageServer server(port, cert, key);
  if (!server.open()) return 1;
  for (const char* mode : MODES)
    server.set_page(std::string("/") + mode, page(calls, warmup, batch));

  std::map<std::string, Sample> samples;
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < modes.size(); ++i) {
      const std::string mode = modes[(i + static_cast<size_t>(round)) % modes.size()];
      server.clear_reports();
      const std::string url = "https://localhost:" + std::to_string(port) + "/" + mode;
      const fs::path home = work.path() / ("home-" + mode);
      // The shell's backend hands the program's own arguments to the toolkit, which refuses
      // options it does not know: the child learns its part from its environment.
      std::vector<std::string> env = environment_with_home(home);
      env.push_back("VELTO_BENCH_BRIDGE_MODE=" + mode);
      env.push_back("VELTO_BENCH_BRIDGE_URL=" + url);
      env.push_back("VELTO_BENCH_BRIDGE_PORT=" + std::to_string(port));
      env.push_back("VELTO_BENCH_BRIDGE_CERT=" + cert.string());
      std::vector<std::string> argv = wrap;
      argv.push_back(self);
      Child child(argv, env, work.path() / (mode + ".log"));
      std::optional<std::string> result;
      const auto deadline = velto::now() + timeout;
      while (!result && child.running() && velto::now() < deadline)
        result = server.wait_report("result", 100ms);
      if (!result) result = server.report("result");
      child.stop();
      nlohmann::json r = result ? nlohmann::json::parse(*result, nullptr, false) : nlohmann::json();
      if (!r.is_object() || !r.contains("times") || !r["times"].is_array()) {
        ++samples[mode].failures;
        std::cerr << mode << ": no result"
                  << (r.is_object() && r.contains("error") ? " (" + r["error"].dump() + ")" : "")
                  << "; program output:\n"
                  << std::ifstream(work.path() / (mode + ".log")).rdbuf() << "\n";
        continue;
      }
      Round& done = samples[mode].rounds[round];
      for (const auto& t : r["times"]) done.times_us.push_back(t.get<double>() * 1000.0);
      done.calls_per_s = r["calls"].get<double>() / (r["total"].get<double>() / 1000.0);
    }
  }

  std::cout << COMMAND << ", " << calls << " calls after " << warmup << " untimed ones, " << rounds
            << " rounds:\n";
  std::vector<std::vector<std::string>> table{
      {"channel", "median", "p99", "calls/s", "median / floor"}};
  // Against the plain channel when it ran, else against the first channel.
  const double floor_median =
      median(samples[samples.count("floor") ? "floor" : modes.front()].times_us());
  int failed = 0;
  for (const std::string& mode : modes) {
    const Sample& s = samples[mode];
    failed += s.failures;
    const std::vector<double> times = s.times_us();
    const double m = median(times);
    table.push_back({mode, fixed(m, 0) + " µs", fixed(percentile(times, 99), 0) + " µs",
                     fixed(median(s.calls_per_s()), 0), fixed(m / floor_median, 2) + "x"});
  }
  print_table(table);
  // The goals, round by round and over all rounds, against both forms of the plain channel.
  for (const char* floor : {"floor", "floor-reply"}) {
    const Sample& f = samples[floor];
    const Sample& b = samples["bridge"];
    if (f.rounds.empty() || b.rounds.empty()) continue;
    std::vector<std::vector<std::string>> goals{
        {std::string("bridge / ") + floor, "time per call", "median", "p99"}};
    for (const auto& [n, br] : b.rounds) {
      auto fr = f.rounds.find(n);
      if (fr == f.rounds.end()) continue;
      Ratios r = ratios(br.times_us, br.calls_per_s, fr->second.times_us, fr->second.calls_per_s);
      goals.push_back({"round " + std::to_string(n + 1), against_goal(r.per_call, GOAL_PER_CALL),
                       against_goal(r.median, GOAL_MEDIAN), against_goal(r.p99, GOAL_P99)});
    }
    Ratios all =
        ratios(b.times_us(), median(b.calls_per_s()), f.times_us(), median(f.calls_per_s()));
    goals.push_back({"all rounds", against_goal(all.per_call, GOAL_PER_CALL),
                     against_goal(all.median, GOAL_MEDIAN), against_goal(all.p99, GOAL_P99)});
    std::cout << "\n";
    print_table(goals);
  }
  const double check = check_cost_ns(port, cert.string());
  std::cout << "\npermission check of the call alone: " << fixed(check / 1000.0, 2)
            << " µs\nthe bridge over its transport (key, check, dispatch): "
            << fixed(median(samples["bridge"].times_us()) - median(samples["transport"].times_us()),
                     0)
            << " µs\n";
  return failed == 0 && !std::isnan(check) ? 0 : 1;
}

std::string from_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = from_env("VELTO_BENCH_BRIDGE_MODE");
  if (mode.empty()) return drive(Options(argc, argv), argv[0]);
  const std::string url = from_env("VELTO_BENCH_BRIDGE_URL");
  const std::string cert = from_env("VELTO_BENCH_BRIDGE_CERT");
  const int port = std::atoi(from_env("VELTO_BENCH_BRIDGE_PORT").c_str());
  if (mode == "floor" || mode == "floor-reply" || mode == "floor-scheme" || mode == "floor-message")
    return run_floor(url, cert);
  if (mode == "transport") return run_transport(url, port, cert);
  if (mode == "bridge") return run_bridge(url, port, cert);
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}
