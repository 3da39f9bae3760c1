/*
 * Supports end-to-end tests of the desktop program. It stretches waits by a time scale that
 * depends on the machine, and rewrites the sandbox's hosts file so chosen names resolve to local
 * addresses. It builds a throwaway home whose desktop handlers record every address handed to
 * them, and runs an HTTPS server that serves scenario pages and records the requests and page
 * reports it gets. It also launches the program under that home and reads windows through X11
 * command-line tools. The server's state sits behind one mutex, shared by its worker threads and
 * the test thread, which reads it back through StandIn's getters, usually polled with wait_until.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "attack_pages.h"
#include "base/clock.h"
#include "command_pages.h"

namespace velto::e2e {

namespace fs = std::filesystem;

// Computed once, on the first call, and kept in a function-local static for the whole run. A
// forced value wins only if the whole variable parses as a number from 1 to 100. Otherwise the
// scale is a cores factor (8 divided by the cores, clamped to 1..4) times a load factor (load
// average per core, clamped to 1..3). Example: 2 cores at load 5 give 4 × 2.5 = 10, and 16 idle
// cores give 1, so an unforced scale lies between 1 and 12.
double time_scale() {
  static const double scale = [] {
    if (const char* forced = std::getenv("VELTO_E2E_TIME_SCALE")) {
      char* end = nullptr;
      double v = std::strtod(forced, &end);
      // end != forced rejects text with no number, and *end == '\0' rejects trailing text such as
      // "2x". An out-of-range value falls through to the measured scale instead of being clamped.
      if (end != forced && *end == '\0' && v >= 1 && v <= 100) return v;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only the CPUs this process may use, which can be fewer than the
    // machine has. If the call fails, one core is assumed, which gives the largest cores factor.
    int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    double by_cores = std::clamp(8.0 / std::max(cores, 1), 1.0, 4.0);
    double load = 0;
    double by_load = 1;
    // getloadavg returns how many samples it filled; any other answer than 1 leaves the load
    // factor at 1.
    if (getloadavg(&load, 1) == 1) by_load = std::clamp(load / std::max(cores, 1), 1.0, 3.0);
    return by_cores * by_load;
  }();
  return scale;
}

// The product is truncated toward zero: 250ms at scale 1.5 gives 375ms, and 1ms at 1.5 stays 1ms.
std::chrono::milliseconds scaled(std::chrono::milliseconds d) {
  return std::chrono::milliseconds(static_cast<long long>(d.count() * time_scale()));
}

// Example: at scale 10, settle(500ms) sleeps 1000ms, not 5000ms; at scale 1.5 it sleeps 750ms.
void settle(std::chrono::milliseconds d) {
  // A wait that always runs to its end: stretched at most twice, or a slow machine's whole run
  // would be spent sleeping.
  velto::sleep_for(
      std::chrono::milliseconds(static_cast<long long>(d.count() * std::min(time_scale(), 2.0))));
}

// done is called before each deadline check, so a condition that is already true returns true even
// with a zero timeout. The wait can run past the deadline by one 100ms sleep plus the time done
// itself takes.
bool wait_until(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
  const auto deadline = velto::now() + scaled(timeout);
  while (true) {
    if (done()) return true;
    if (velto::now() >= deadline) return false;
    velto::sleep_for(100ms);
  }
}

// A missing or unreadable file gives an empty string rather than an error, because the unopened
// stream simply yields no characters.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates missing parent folders first and truncates any existing file; write failures are not
// reported to the caller.
static void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// ---- host names inside the sandbox ------------------------------------------------------------

std::string https_url(const std::string& host, const std::string& path) {
  // Plain concatenation: host may carry a port, as APP_HOST + ":444" does below, and path is
  // appended as given.
  return "https://" + host + path;
}

std::string dashboard_url() {
  return https_url(APP_HOST, "/dashboard");
}

// The sandbox is recognised only by VELTO_E2E_HOSTS_FILE naming an existing regular file; an unset
// or empty variable counts as outside.
bool in_sandbox() {
  const char* hosts = getenv("VELTO_E2E_HOSTS_FILE");
  return hosts && *hosts && fs::is_regular_file(hosts);
}

// Rewrites the whole file on every call, so a name mapped by an earlier call is dropped unless it
// is passed again. localhost is always written first, for IPv4 and IPv6. Throwing outside the
// sandbox keeps this from touching any other hosts file.
void map_hosts(const std::vector<std::pair<std::string, std::string>>& names) {
  if (!in_sandbox()) throw std::runtime_error("host names are mapped only inside run_e2e.sh");
  std::string text = "127.0.0.1\tlocalhost\n::1\tlocalhost\n";
  for (const auto& [name, address] : names) text += address + "\t" + name + "\n";
  // Written in place: the file is bind-mounted over /etc/hosts, and a file renamed over it would
  // not be seen there.
  std::ofstream out(getenv("VELTO_E2E_HOSTS_FILE"), std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // Checked after close, so a failure to flush the buffered text also throws.
  if (!out) throw std::runtime_error("cannot write the sandbox's hosts file");
}

void map_stand_in_hosts() {
  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& host : STAND_IN_HOSTS) names.emplace_back(host, "127.0.0.1");
  map_hosts(names);
}

// The window helpers below treat nullopt as the tool having failed and give up.
std::optional<std::string> run_tool(const std::vector<std::string>& argv) {
  return testing::run_for_output(argv);
}

// ---- the temporary home ----------------------------------------------------------------------

TempHome::TempHome() {
  // mkdtemp replaces the XXXXXX inside tmpl's own buffer, so made points into tmpl and each
  // TempHome gets a fresh folder. If mkdtemp fails, the fixed name velto-e2e under the temp folder
  // is used instead.
  std::string tmpl = (fs::temp_directory_path() / "velto-e2e-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  root_ = made ? fs::path(made) : fs::temp_directory_path() / "velto-e2e";
  fs::create_directories(root_ / "Downloads");
  fs::create_directories(root_ / ".cache");
  fs::create_directories(root_ / "runtime");
  // The runtime folder ends up with mode 0700 exactly, because replace overrides whatever the
  // umask left. The XDG base directory convention expects a per-user runtime folder to be private.
  fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  // Names Downloads inside this home for anything that reads the XDG user-dirs file, so downloaded
  // files land where the test can look for them.
  write_file(root_ / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");

  // The recording stub: every address the program hands to the desktop lands in a file.
  fs::path stub = root_ / "bin" / "record-handoff";
  // The script appends its first argument, one line per call, to handoffs.txt. That path is
  // written into the script at this point, so it points at this home's root.
  write_file(stub,
             "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + (root_ / "handoffs.txt").string() + "\"\n");
  // owner_all with the default add option sets the owner's execute bit, so the script can run.
  fs::permissions(stub, fs::perms::owner_all);
  // Each of these schemes, and folders too, is routed to the single recording desktop entry. An
  // address of these kinds handed to the desktop is therefore recorded instead of opening a real
  // application.
  const char* schemes[] = {"http", "https", "mailto", "tel", "sms", "slack"};
  std::string mime;
  std::string defaults = "[Default Applications]\n";
  for (const char* s : schemes) {
    mime += std::string("x-scheme-handler/") + s + ";";
    defaults += std::string("x-scheme-handler/") + s + "=velto-e2e-stub.desktop\n";
  }
  // Folders too: with no file manager service, a file is shown by opening its folder.
  mime += "inode/directory;";
  defaults += "inode/directory=velto-e2e-stub.desktop\n";
  // %u in Exec passes the address as the script's $1. MimeType lists the same types that the
  // defaults map, each ending in a semicolon.
  write_file(data_home() / "applications" / "velto-e2e-stub.desktop",
             "[Desktop Entry]\nType=Application\nName=Recording stub\nExec=" + stub.string() +
                 " %u\nTerminal=false\nNoDisplay=true\nMimeType=" + mime + "\n");
  // The same defaults go to both places a mimeapps.list is looked up: the config folder and the
  // applications data folder.
  write_file(root_ / ".config" / "mimeapps.list", defaults);
  write_file(data_home() / "applications" / "mimeapps.list", defaults);
}

// Setting VELTO_E2E_KEEP to any value keeps the folder for inspection. Removal errors go into ec,
// so the destructor does not throw.
TempHome::~TempHome() {
  std::error_code ec;
  if (!getenv("VELTO_E2E_KEEP")) fs::remove_all(root_, ec);
}

// Re-reads handoffs.txt on every call and skips blank lines. Before the first handoff the file
// does not exist, so the result is empty.
std::vector<std::string> TempHome::handoffs() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file(root_ / "handoffs.txt"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> TempHome::environment() const {
  return testing::environment_with_home(root_, {"XDG_CURRENT_DESKTOP"});
}

// ---- the stand-in ----------------------------------------------------------------------------

namespace {

std::string page(const std::string& body, const std::string& script) {
  return stand_in_page(body, script);
}

// The hidden frames "sink-1" to "sink-4" in which the download pages follow their links.
std::string download_sinks() {
  // Gives the download pages several independent targets, so a link followed in one frame does not
  // cut short a pending navigation in another.
  std::string sinks;
  for (int n = 1; n <= 4; ++n) {
    sinks += "<iframe name=\"sink-" + std::to_string(n) + "\" hidden></iframe>";
  }
  return sinks;
}

// Picks the HTML for one /dashboard load. Command pages are tried first, then the pages of
// attack_pages.h, then the scenarios below; any other name gets a plain page that reports
// 'loaded'. attack_scenario_page receives the app origin on the default port and on port 444.
std::string dashboard(const std::string& scenario) {
  if (auto commands = command_scenario_page(scenario)) return *commands;
  if (auto attack =
          attack_scenario_page(scenario, {https_url(APP_HOST), https_url(APP_HOST + ":444")})) {
    return *attack;
  }
  const std::string other = https_url(PARTNER_HOST);
  // Asks for one notification command and one window command. Each outcome is reported as
  // resolved:<json> or rejected:<error>, so the test can compare how the two are answered.
  if (scenario == "acl") {
    return page("<h1>ACL</h1>",
                "withApi(function (v) {"
                "  v.core.invoke('plugin:notification|is_permission_granted', {}).then("
                "    function (r) { report('granted', 'resolved:' + JSON.stringify(r)); },"
                "    function (e) { report('granted', 'rejected:' + e); });"
                "  v.core.invoke('plugin:window|title', {}).then("
                "    function (r) { report('acl', 'resolved:' + JSON.stringify(r)); },"
                "    function (e) { report('acl', 'rejected:' + e); });"
                "});");
  }
  // 'listening' is reported only once the listener is registered; a link sent before that could
  // arrive while nothing is listening.
  if (scenario == "deeplink") {
    return page("<h1>Deep links</h1>",
                "withApi(function (v) {"
                "  v.event.listen('deep-link://new-url', function (e) {"
                "    report('deeplink', JSON.stringify(e.payload));"
                "  }).then(function () { report('listening', 'yes'); },"
                "          function (e) { report('listening', 'rejected:' + e); });"
                "});");
  }
  // Three 140px-high blocks stacked 160px apart, so a click at a known y hits one link: y 0–140 is
  // the app link, 160–300 the mail link, and 320–460 the link the page handles itself. 'alive' is
  // reported every 300ms, which shows whether the page was navigated away.
  if (scenario == "opener") {
    const std::string app = https_url(APP_HOST);
    auto block = [](int top, const std::string& color) {
      return " style=\"display:block;position:absolute;left:0;top:" + std::to_string(top) +
             "px;width:600px;height:140px;background:" + color + "\"";
    };
    return page("<a id=\"app\" href=\"" + app + "/dashboard?opened-by=ctrl-click\"" +
                    block(0, "#cde") + ">app link</a>" +
                    "<a id=\"mail\" href=\"mailto:someone@example.com\"" + block(160, "#dec") +
                    ">mail link</a>" + "<a id=\"handled\" href=\"" + app +
                    "/dashboard?handled-by-page\"" + block(320, "#edc") + ">handled link</a>",
                "document.getElementById('handled').addEventListener('click', function (e) {"
                "  e.preventDefault(); report('handled', 'yes');"
                "});"
                "setInterval(function () { report('alive', location.href); }, 300);");
  }
  // Reports the permission answer together with Notification.permission. It then shows one
  // notification, whose onshow or onerror is reported under 'shown'.
  if (scenario == "notify") {
    return page("<h1>Notifications</h1>",
                "Notification.requestPermission().then(function (p) {"
                "  report('permission', p + ':' + Notification.permission);"
                "  var n = new Notification('Hello', {body: 'from the page'});"
                "  n.onshow = function () { report('shown', 'show'); };"
                "  n.onerror = function () { report('shown', 'error'); };"
                "});");
  }
  // Reports the scheme at once and again on every change, so the last 'scheme' report follows the
  // desktop's current theme.
  if (scenario == "appearance") {
    return page("<h1>Appearance</h1>",
                "var dark = matchMedia('(prefers-color-scheme: dark)');"
                "function tell() { report('scheme', dark.matches ? 'dark' : 'light'); }"
                "dark.addEventListener('change', tell); tell();");
  }
  // Each ask waits for the previous one to settle, granted or denied, so the reports come in the
  // order audio, video, both. Tracks are stopped at once so no device stays open. The partner's
  // frame asks for the microphone on its own, under 'frame-audio'.
  if (scenario == "media") {
    return page("<h1>Media</h1><iframe allow=\"microphone; camera\" src=\"" + other +
                    "/media-frame\" width=\"300\" height=\"100\"></iframe>",
                "function ask(name, constraints) {"
                "  return navigator.mediaDevices.getUserMedia(constraints).then(function (s) {"
                "    s.getTracks().forEach(function (t) { t.stop(); });"
                "    report(name, 'granted');"
                "  }, function (e) { report(name, 'denied:' + e.name); });"
                "}"
                "ask('audio', {audio: true}).then(function () {"
                "  return ask('video', {video: true});"
                "}).then(function () { return ask('both', {audio: true, video: true}); });");
  }
  // The top page itself calls the opener, reported under 'top'. Meanwhile the partner-origin frame
  // runs frame_probe and reports under 'frame'.
  if (scenario == "frames") {
    return page("<h1>Frames</h1><iframe id=\"f\" src=\"" + other +
                    "/frame-probe\" width=\"400\" height=\"200\"></iframe>",
                "withApi(function (v) {"
                "  v.core.invoke('plugin:opener|open_url', {url: 'https://top-control.example/'})"
                "    .then(function () { report('top', 'opened'); },"
                "          function (e) { report('top', 'rejected:' + e); });"
                "});");
  }
  // A large outside link fills the top 300px, and below it is the partner frame, which moves
  // itself to /partner-next after 200ms and reports 'partner'. 'alive' shows whether the top page
  // stayed where it was.
  if (scenario == "links") {
    return page(
        "<a id=\"out\" href=\"https://outside.example/landing\" style=\"display:block;"
        "position:absolute;left:0;top:0;width:600px;height:300px;background:#cde\">outside</a>"
        "<iframe src=\"" +
            other +
            "/partner\" style=\"position:absolute;left:0;top:320px\" width=\"500\" "
            "height=\"150\"></iframe>",
        "setInterval(function () { report('alive', location.href); }, 300);");
  }
  // Index 0 of steps is null, so step numbers match positions and step 0 does nothing. Steps 2 and
  // 3 send twice.txt into different sinks so both downloads run at once. BUILT_CSV goes through a
  // JSON dump so its text becomes a quoted, escaped JavaScript string.
  if (scenario == "downloads") {
    // Step by step, each once the test sets it (StandIn::set_value("step", n)): a file that is
    // already in the Downloads folder, the same file twice at once (it is sent slowly), a file the
    // page builds, a data address, a download that breaks off, an attachment, a file of the
    // sign-in service's storage, and, in a frame of the partner, a file of the partner's own.
    // (The engine can lose a download whose start overlaps the start of another, as a user rarely
    // makes it do.)
    return page("<h1>Downloads</h1>" + download_sinks(),
                // A link followed in the page itself, or in one of the hidden frames, so that no
                // navigation cuts a pending one short.
                "function link(href, name, frame) {"
                "  var a = document.createElement('a'); a.href = href;"
                "  if (name !== undefined) a.download = name;"
                "  if (frame) a.target = frame;"
                "  document.body.appendChild(a); a.click(); a.remove();"
                "}"
                "function frame(src) {"
                "  var f = document.createElement('iframe'); f.hidden = true; f.src = src;"
                "  document.body.appendChild(f);"
                "}"
                "var steps = [null,"
                "  function () { link('/files/report.csv', ''); },"
                "  function () { link('/files/twice.txt', '', 'sink-1'); },"
                "  function () { link('/files/twice.txt', '', 'sink-2'); },"
                "  function () {"
                "    link(URL.createObjectURL(new Blob([" +
                    nlohmann::json(std::string(BUILT_CSV)).dump() +
                    "], {type: 'text/csv'})), 'built.csv');"
                    "  },"
                    "  function () { link('data:text/plain,not%20saved', 'data.txt'); },"
                    "  function () { link('/files/broken.bin', '', 'sink-3'); },"
                    "  function () { link('/files/notes', undefined, 'sink-4'); },"
                    "  function () { frame('" +
                    https_url(SIGN_IN_HOST, "/storage/v1/object/stored.txt") +
                    "'); },"
                    "  function () { frame('" +
                    other +
                    "/partner-download'); }"
                    "];"
                    "onSteps(function (step) { if (steps[step]) steps[step](); });"
                    "report('downloads', 'waiting');");
  }
  // The width is polled every 100ms and reported only when it changes, so the 'width' reports form
  // a list of distinct widths.
  if (scenario == "updates") {
    // Each load is counted; the page's width in CSS pixels shows the zoom; the page listens for
    // an installed update.
    return page("<h1>Updates</h1>",
                "report('load', location.href);"
                "var width = 0;"
                "setInterval(function () {"
                "  if (window.innerWidth !== width) {"
                "    width = window.innerWidth; report('width', width);"
                "  }"
                "}, 100);"
                "withApi(function (v) {"
                "  v.event.listen('update://ready', function (e) {"
                "    report('update-ready', JSON.stringify(e.payload));"
                "  }).then(function () { report('listening', 'yes'); },"
                "          function (e) { report('listening', 'rejected:' + e); });"
                "});");
  }
  // Pages that send the engine to a local address by a server redirect, from the top of the
  // window or from a frame: "local-top:<to>", "local-frame:<to>" with <to> "data" or "file".
  if (scenario.starts_with("local-top:")) {
    // substr(10) drops the 10-character prefix "local-top:". The navigation waits for the promise
    // of the 'loaded' report, so that report is sent before the page leaves.
    return page("<h1>Leaving</h1>",
                "report('loaded', location.href).then(function () {"
                "  location.href = '/redirect-local?to=" +
                    scenario.substr(10) + "'; });");
  }
  // Frames whose server redirects them to the shell's own page, to mailto: and to about:, then
  // the top of the window redirected to the shell's own page; the page reports where it is after.
  if (scenario == "redirect-schemes") {
    // All three frames start together. The top page is redirected after 2s, and at 5s the page,
    // wherever it is, reports 'still' with its address. If it still reports, the top redirect did
    // not take it away.
    return page("<h1>Redirects</h1>",
                "report('loaded', location.href).then(function () {"
                "  ['local', 'mailto', 'about'].forEach(function (to) {"
                "    var f = document.createElement('iframe');"
                "    f.src = '/redirect-local?to=' + to; document.body.appendChild(f);"
                "  });"
                "  setTimeout(function () { location.href = '/redirect-local?to=local'; }, 2000);"
                "  setTimeout(function () { report('still', location.href); }, 5000);"
                "});");
  }
  // Downloads whose names the test gives: at each step a file sent as an attachment with the
  // Content-Disposition the test set as the value "disposition-<step>".
  if (scenario == "named-downloads") {
    // Targets sink 1 + step % 4, so steps 1 to 4 use sinks 2, 3, 4, 1 and each following step
    // reuses the frame from four steps before. Both /files/named and /files/ reach the
    // /files/(named)? route.
    return page("<h1>Named downloads</h1>" + download_sinks(),
                // From step 7 on the file comes from an address without a last component.
                "onSteps(function (step) {"
                "  if (step === 0) return;"
                "  var a = document.createElement('a');"
                "  a.href = (step < 7 ? '/files/named' : '/files/') + '?step=' + step;"
                "  a.target = 'sink-' + (1 + step % 4);"
                "  document.body.appendChild(a); a.click(); a.remove();"
                "});"
                "report('named-downloads', 'waiting');");
  }
  // substr(12) drops the 12-character prefix "local-frame:"; /redirect-local then picks where the
  // frame is sent.
  if (scenario.starts_with("local-frame:")) {
    return page("<h1>Framing</h1>",
                "report('loaded', location.href).then(function () {"
                "  var f = document.createElement('iframe');"
                "  f.src = '/redirect-local?to=" +
                    scenario.substr(12) + "'; document.body.appendChild(f); });");
  }
  return page("<h1>Dashboard</h1>", "report('loaded', location.href);");
}

// Inside a frame of another origin: every way a page could try to reach the native side.
std::string frame_probe() {
  // Gathers into r the typeof of each global the program's bridge uses, and whether a direct
  // bridge post throws. It also records whether the parent document or the top window's API can be
  // reached across origins, and whether dispatching the bridge events in its own document draws a
  // '__velto_message' reply within 1.5s. Everything is sent as a single 'frame' report.
  return page(
      "<p>frame</p>",
      "var r = {};"
      "var call = JSON.stringify({id: 7, cmd: 'plugin:opener|open_url',"
      "                           args: {url: 'https://frame-escape.example/'}});"
      "r.api = typeof window.__VELTO__;"
      "try { r.handler = typeof window.__veltoBridgePost; }"
      "catch (e) { r.handler = 'error'; }"
      "r.link = typeof window.__veltoDownloadLink;"
      "r.deliver = typeof window.__veltoDeliver;"
      "try { window.__veltoBridgePost(call, function () {}); r.post = 'sent'; }"
      "catch (e) { r.post = 'blocked'; }"
      "try { parent.document.dispatchEvent(new CustomEvent('__velto_invoke', {detail: call}));"
      "      r.parent = 'reached'; } catch (e) { r.parent = 'blocked'; }"
      "try { top.__VELTO__.core.invoke('plugin:opener|open_url',"
      "        {url: 'https://frame-escape.example/top'}); r.top = 'reached'; }"
      "catch (e) { r.top = 'blocked'; }"
      "var replied = false;"
      "document.addEventListener('__velto_message', function () { replied = true; });"
      "document.dispatchEvent(new CustomEvent('__velto_bridge_ping'));"
      "document.dispatchEvent(new CustomEvent('__velto_invoke', {detail: call}));"
      "setTimeout(function () { r.replied = replied; report('frame', JSON.stringify(r)); },"
      "           1500);");
}

}  // namespace

// Fields from scenario through answers are touched by the server's worker threads and by the test
// thread, and are read and written only under mutex. server and thread are used only by start and
// stop.
struct StandIn::Impl {
  std::string address;
  int port;
  fs::path cert, key;
  mutable std::mutex mutex;
  std::string scenario = "plain";
  std::vector<std::string> scenario_per_load;  // the scenario of each /dashboard load, in order
  // Counts every /dashboard load and indexes scenario_per_load. It keeps counting past the end of
  // that list, after which scenario is used.
  size_t dashboard_loads = 0;
  // One entry for each request on any path, added before routing, so requests that end in 404 are
  // included.
  std::vector<SeenRequest> seen;
  // Bodies posted to /report, keyed by the name query parameter, in arrival order.
  std::map<std::string, std::vector<std::string>> reports;
  // Written by set_value and read by /value and by the disposition lookup of /files/(named)?.
  std::map<std::string, std::string> values;
  struct Answered {
    Answer answer;
    // How many times /download/<path> has been answered with this answer since it was set.
    size_t served = 0;
  };
  std::map<std::string, Answered> answers;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;

  // Installs every route on s and is called by start before binding. httplib matches a pattern
  // against the whole path, so '/files/(named)?' takes /files/ and /files/named but not
  // /files/notes, which has its own route.
  void routes(httplib::SSLServer& s) {
    // The engine keeps several connections open per origin: enough workers that an idle one
    // never holds up a request.
    s.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Idle keep-alive connections are closed after 2 seconds, which frees their worker.
    s.set_keep_alive_timeout(2);
    // The library's default is SO_REUSEPORT alone, which lets a second listener share the port
    // without an error: a stand-in left over from another run would then silently take half of
    // the connections. SO_REUSEADDR alone still allows binding over connections in TIME_WAIT
    // from the previous case but refuses a port that another process listens on.
    s.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Returning Unhandled lets routing continue, so every request is recorded and then served by
    // its own route.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex);
      seen.push_back({req.path, req.get_header_value("Host"), req.get_header_value("User-Agent"),
                      req.get_header_value("Accept")});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Takes the next per-load scenario while any is left, and the current one after that. With
    // set_scenarios({"a","b"}, "c"), loads one to four get a, b, c, c. no-store makes every reload
    // reach the server so it is counted.
    s.Get("/dashboard", [this](const httplib::Request&, httplib::Response& res) {
      std::string sc;
      {
        std::lock_guard lock(mutex);
        sc = dashboard_loads < scenario_per_load.size() ? scenario_per_load[dashboard_loads]
                                                        : scenario;
        ++dashboard_loads;
      }
      res.set_header("Cache-Control", "no-store");
      res.set_content(dashboard(sc), "text/html");
    });
    add_attack_routes(s);
    // Any 'to' other than file, local, mailto or about, including a missing one, redirects to a
    // data: address.
    s.Get("/redirect-local", [](const httplib::Request& req, httplib::Response& res) {
      const std::string to = req.get_param_value("to");
      if (to == "file") {
        res.set_redirect("file:///etc/hostname");
      } else if (to == "local") {
        res.set_redirect("velto-app://localhost/offline.html");
      } else if (to == "mailto") {
        res.set_redirect("mailto:someone@outside.example");
      } else if (to == "about") {
        res.set_redirect("about:blank");
      } else {
        res.set_redirect("data:text/html,<p>local</p>");
      }
    });
    // The step query selects the value disposition-<step>; if there is no such value, the header
    // is sent empty. The body "download <step>" lets the test match a saved file to its step.
    s.Get("/files/(named)?", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string step = req.get_param_value("step");
      std::string disposition;
      {
        std::lock_guard lock(mutex);
        auto it = values.find("disposition-" + step);
        if (it != values.end()) disposition = it->second;
      }
      res.set_header("Content-Disposition", disposition);
      res.set_content("download " + step, "application/octet-stream");
    });
    s.Get("/frame-probe", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(frame_probe(), "text/html");
    });
    s.Get("/media-frame", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("<p>media frame</p>",
                           "navigator.mediaDevices.getUserMedia({audio: true}).then("
                           "  function (s) { s.getTracks().forEach(function (t) { t.stop(); });"
                           "                 report('frame-audio', 'granted'); },"
                           "  function (e) { report('frame-audio', 'denied:' + e.name); });"),
                      "text/html");
    });
    s.Get("/partner", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("<p>partner</p>",
                           "setTimeout(function () {"
                           "  location.href = '/partner-next'; }, 200);"),
                      "text/html");
    });
    s.Get("/partner-next", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("<p>partner, next page</p>", "report('partner', location.href);"),
                      "text/html");
    });
    s.Get("/files/report.bin", [](const httplib::Request&, httplib::Response& res) {
      // The explicit length keeps the NUL bytes in the body; a constructor without it would stop
      // at the first NUL.
      res.set_content(std::string("\x01\x02binary report\x00", 17), "application/octet-stream");
    });
    s.Get("/files/notes", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"notes.txt\"");
      res.set_content(std::string(NOTES_TXT), "text/plain");
    });
    s.Get("/files/report.csv", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(REPORT_CSV), "text/csv");
    });
    // Sent in two parts a second and a half apart, so that two downloads of it overlap.
    s.Get("/files/twice.txt", [](const httplib::Request&, httplib::Response& res) {
      // httplib calls the provider with the offset of the next unsent byte. At offset 0 it sends
      // up to and including the first newline; the following call sleeps 1.5s and then sends the
      // rest. The sleep holds one worker, which the 64-thread pool can spare.
      res.set_content_provider(TWICE_TXT.size(), "text/plain",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 const size_t half = TWICE_TXT.find('\n') + 1;
                                 if (offset == 0) {
                                   sink.write(TWICE_TXT.data(), half);
                                 } else {
                                   std::this_thread::sleep_for(1500ms);
                                   sink.write(TWICE_TXT.data() + half, TWICE_TXT.size() - half);
                                 }
                                 return true;
                               });
    });
    s.Get("/storage/v1/object/stored.txt", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Disposition", "attachment; filename=\"stored.txt\"");
      res.set_content(std::string(STORED_TXT), "text/plain");
    });
    s.Get("/files/partner.bin", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("partner's own file", "application/octet-stream");
    });
    // The partner's frame of the scenario "downloads": a file of its own, as a download link.
    s.Get("/partner-download", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("<a id=\"d\" download href=\"/files/partner.bin\">file</a>",
                           "document.getElementById('d').click();"),
                      "text/html");
    });
    // The partner's frame of the scenario "blank": two links to new windows, one to an
    // application page (top half), one to the partner's own (bottom half).
    s.Get("/new-window-links", [](const httplib::Request&, httplib::Response& res) {
      auto block = [](int top, const std::string& color) {
        return " target=\"_blank\" style=\"display:block;position:absolute;left:0;top:" +
               std::to_string(top) + "px;width:600px;height:190px;background:" + color + "\"";
      };
      res.set_content(
          page("<a href=\"" + dashboard_url() + "?opened-from=partner-frame\"" + block(0, "#cde") +
                   ">app page</a><a href=\"" + https_url(PARTNER_HOST, "/elsewhere") + "\"" +
                   block(200, "#dec") + ">partner page</a>",
               "report('frame', 'ready');"),
          "text/html");
    });
    // Announces more than it sends, then hangs up: the download fails.
    s.Get("/files/broken.bin", [](const httplib::Request&, httplib::Response& res) {
      // Declares 100000 bytes but sends only 1000. The second call returns false, which ends the
      // response with the connection closed short of the announced length.
      res.set_content_provider(100000, "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;
                                 std::string part(1000, 'x');
                                 sink.write(part.data(), part.size());
                                 return true;
                               });
    });
    // An unknown name is answered with an empty body, just as a value set to "" would be.
    s.Get("/value", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      auto it = values.find(req.get_param_value("name"));
      res.set_header("Cache-Control", "no-store");
      res.set_content(it == values.end() ? "" : it->second, "text/plain");
    });
    // Answers only paths registered with set_answer, compared with req.path exactly, and counts
    // each answer. Other paths get 404 and are not counted, though they still appear in seen.
    s.Get("/download/.*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      auto it = answers.find(req.path);
      if (it == answers.end()) {
        res.status = 404;
        return;
      }
      ++it->second.served;
      res.status = it->second.answer.status;
      res.set_content(it->second.answer.body, it->second.answer.content_type);
    });
    add_command_routes(s);
    // Reports are only ever appended, so repeated reports of one name keep their order and
    // last_report returns the newest.
    s.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      reports[req.get_param_value("name")].push_back(req.body);
      res.set_content("ok", "text/plain");
    });
  }
};

// Only stores its arguments; no socket is opened until start.
StandIn::StandIn(fs::path cert, fs::path key, std::string address, int port)
    : impl_(std::make_unique<Impl>()) {
  impl_->address = std::move(address);
  impl_->port = port;
  impl_->cert = std::move(cert);
  impl_->key = std::move(key);
}

// Stopping here joins the server thread, so the thread never outlives the Impl it uses.
StandIn::~StandIn() {
  stop();
}

// Does nothing if the server already exists. When start fails, server is reset, so the StandIn can
// be started again. Binding runs on the calling thread, so a taken port throws here. Only
// listen_after_bind runs on the new thread, and start returns once is_running turns true within
// the scaled 5s.
void StandIn::start() {
  if (impl_->server) return;
  impl_->server = std::make_unique<httplib::SSLServer>(impl_->cert.c_str(), impl_->key.c_str());
  impl_->routes(*impl_->server);
  httplib::SSLServer* s = impl_->server.get();
  const std::string where = impl_->address + ":" + std::to_string(impl_->port);
  if (!in_sandbox()) {
    impl_->server.reset();
    throw std::runtime_error("the stand-in listens only inside run_e2e.sh's sandbox");
  }
  if (!s->bind_to_port(impl_->address, impl_->port)) {
    impl_->server.reset();
    // port_in_use probes with a connect; a successful connection means some listener already holds
    // the port.
    throw std::runtime_error("the stand-in cannot listen on " + where +
                             (port_in_use(impl_->port, impl_->address)
                                  ? ": another stand-in of this case listens there"
                                  : ""));
  }
  impl_->thread = std::thread([s] { s->listen_after_bind(); });
  if (!wait_until(5s, [s] { return s->is_running(); }))
    throw std::runtime_error("the stand-in did not start listening on " + where);
}

// server->stop makes listen_after_bind return so the join can finish. Calling stop twice, or
// before start, does nothing.
void StandIn::stop() {
  if (!impl_->server) return;
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->server.reset();
}

// Applies from the next /dashboard load, and only once scenario_per_load is used up; neither that
// list nor the load count is reset.
void StandIn::set_scenario(std::string scenario) {
  std::lock_guard lock(impl_->mutex);
  impl_->scenario = std::move(scenario);
}

void StandIn::set_value(const std::string& name, std::string value) {
  std::lock_guard lock(impl_->mutex);
  impl_->values[name] = std::move(value);
}

// The list is indexed by the total load count, which is not reset. After two loads, a new list {a,
// b, c} serves c first and then then.
void StandIn::set_scenarios(std::vector<std::string> per_load, std::string then) {
  std::lock_guard lock(impl_->mutex);
  impl_->scenario_per_load = std::move(per_load);
  impl_->scenario = std::move(then);
}

size_t StandIn::dashboard_loads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->dashboard_loads;
}

// Setting an answer for a path again resets its served count to zero.
void StandIn::set_answer(const std::string& path, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[path] = Impl::Answered{std::move(answer), 0};
}

// Returns 0 both for a path never set and for one that was set but not yet requested.
size_t StandIn::answered(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->answers.find(path);
  return it == impl_->answers.end() ? 0 : it->second.served;
}

// Returns a copy made under the lock, so the caller can iterate while workers keep appending.
std::vector<SeenRequest> StandIn::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

// httplib's req.path holds no query string, so the path must be given without one to match.
bool StandIn::saw_path(const std::string& path) const {
  for (const auto& r : requests())
    if (r.path == path) return true;
  return false;
}

std::vector<std::string> StandIn::reports(const std::string& name) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->reports.find(name);
  return it == impl_->reports.end() ? std::vector<std::string>{} : it->second;
}

// Copies the whole list in order to return its last entry.
std::optional<std::string> StandIn::last_report(const std::string& name) const {
  auto all = reports(name);
  if (all.empty()) return std::nullopt;
  return all.back();
}

// ---- the program -----------------------------------------------------------------------------

namespace {

// `log`, its folder made.
fs::path in_its_folder(fs::path log) {
  // Runs in the member initializer, so the log's folder exists before child_ is built with log_.
  fs::create_directories(log.parent_path());
  return log;
}

// Puts exe in front as argv[0], followed by the given arguments.
std::vector<std::string> command_line(std::string exe, std::vector<std::string> args) {
  args.insert(args.begin(), std::move(exe));
  return args;
}

}  // namespace

Program::Program(const TempHome& home, fs::path log, std::vector<std::string> args, std::string exe)
    : log_(in_its_folder(std::move(log))),
      child_(command_line(std::move(exe), std::move(args)), home.environment(), log_) {}

// Stopping in the destructor means a test that fails midway still ends the child, with a scaled 3s
// for it to go.
Program::~Program() {
  kill_now();
}

bool Program::running() {
  return child_.running();
}

// The timeout is scaled like every other wait in this harness.
bool Program::wait_exit(std::chrono::milliseconds timeout) {
  return child_.wait_exit(scaled(timeout));
}

void Program::kill_now() {
  child_.stop(scaled(3s));
}

void Program::terminate() {
  child_.terminate();
}

std::string Program::log() const {
  return read_file(log_);
}

std::string Program::ended_how() const {
  return child_.ended_how();
}

// ---- looking at the screen -------------------------------------------------------------------

std::optional<std::string> find_window(const std::string& title) {
  // xdotool's --name takes a regular expression, anchored here so only the whole title matches.
  // When several windows match, the first id printed is used.
  auto out = run_tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
  if (!out) return std::nullopt;
  std::istringstream in(*out);
  std::string id;
  if (std::getline(in, id) && !id.empty()) return id;
  return std::nullopt;
}

std::optional<std::string> window_title(const std::string& id) {
  auto out = run_tool({"xprop", "-id", id, "WM_NAME"});
  if (!out) return std::nullopt;
  // WM_NAME(UTF8_STRING) = "Velto"
  auto first = out->find('"');
  auto last = out->rfind('"');
  // Takes the text between the first and the last quote, so quotes inside the title are kept.
  // Output with fewer than two quotes, such as xprop's answer for an unset property, gives
  // nullopt.
  if (first == std::string::npos || last <= first) return std::nullopt;
  return out->substr(first + 1, last - first - 1);
}

// Reads xwininfo's labelled lines; the Absolute upper-left fields give the position relative to
// the root window. found counts the matched labels, so the result exists only if all four appear,
// and stoi skips the spaces after each label.
std::optional<Geometry> window_geometry(const std::string& id) {
  auto out = run_tool({"xwininfo", "-id", id});
  if (!out) return std::nullopt;
  Geometry g;
  int found = 0;
  std::istringstream in(*out);
  for (std::string line; std::getline(in, line);) {
    auto value = [&](const char* key, int& into) {
      auto at = line.find(key);
      if (at == std::string::npos) return;
      into = std::stoi(line.substr(at + std::string(key).size()));
      ++found;
    };
    value("Absolute upper-left X:", g.x);
    value("Absolute upper-left Y:", g.y);
    value("Width:", g.width);
    value("Height:", g.height);
  }
  if (found < 4) return std::nullopt;
  return g;
}

bool screenshot(const fs::path& file) {
  fs::create_directories(file.parent_path());
  // ImageMagick's import captures the whole root window, so every window on the display is in the
  // picture.
  return run_tool({"import", "-window", "root", file.string()}).has_value();
}

// A successful connect means a listener. An address that is not dotted IPv4, or a failed socket
// call, is reported as not in use.
bool port_in_use(int port, const std::string& address) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

// These paths are fixed when the harness is built, through macros.
fs::path artefact_dir() {
  return VELTO_E2E_ARTEFACTS;
}
fs::path cert_path() {
  return VELTO_E2E_CERT;
}
fs::path key_path() {
  return VELTO_E2E_KEY;
}

}  // namespace velto::e2e
