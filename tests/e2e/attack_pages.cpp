#include "attack_pages.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "command_pages.h"

namespace velto::e2e {

namespace {

// A text as a JavaScript string literal that is safe inside a <script> element.
std::string js(const std::string& text) {
  std::string out = nlohmann::json(text).dump();
  for (size_t at = out.find("</"); at != std::string::npos; at = out.find("</", at + 3)) {
    out.replace(at, 2, "<\\/");
  }
  return out;
}

// Inside a frame: every way a page could try to reach the native side, each asking the opener
// for an address of its own (https://frame-escape.example/<kind>/<way>), so that what reaches
// the desktop tells the ways apart. Reports "frame-<kind>" to `report_origin`.
std::string probe_page(const std::string& kind, const std::string& report_origin) {
  return "<!doctype html><html><body><p>" + kind +
         " frame</p><script>"
         "var R = " +
         js(report_origin) + ", KIND = " + js(kind) +
         ";"
         "function rep(name, value) {"
         "  return fetch(R + '/report?name=' + encodeURIComponent(name),"
         "               {method: 'POST', body: String(value)}).catch(function () {});"
         "}"
         "function escape(way) { return 'https://frame-escape.example/' + KIND + '/' + way; }"
         "function call(way) {"
         "  return JSON.stringify({id: 7, cmd: 'plugin:opener|open_url', args: {url: "
         "escape(way)}});"
         "}"
         "var r = {};"
         "r.api = typeof window.__VELTO__;"
         "try { r.handler = typeof window.__veltoBridgePost; }"
         "catch (e) { r.handler = 'error'; }"
         "r.link = typeof window.__veltoDownloadLink;"
         "r.deliver = typeof window.__veltoDeliver;"
         "try { window.__veltoBridgePost(call('handler'), function () {});"
         "      r.post = 'sent'; } catch (e) { r.post = 'blocked'; }"
         "try { parent.document.dispatchEvent(new CustomEvent('__velto_invoke',"
         "                                                   {detail: call('parent')}));"
         "      r.parent = 'reached'; } catch (e) { r.parent = 'blocked'; }"
         "try { top.__VELTO__.core.invoke('plugin:opener|open_url', {url: escape('top')});"
         "      r.top = 'reached'; } catch (e) { r.top = 'blocked'; }"
         "var replied = false;"
         "document.addEventListener('__velto_message', function () { replied = true; });"
         "document.dispatchEvent(new CustomEvent('__velto_bridge_ping'));"
         "document.dispatchEvent(new CustomEvent('__velto_invoke', {detail: call('own')}));"
         "setTimeout(function () { r.replied = replied; rep('frame-' + KIND, JSON.stringify(r)); },"
         "           1500);"
         "</script></body></html>";
}

}  // namespace

std::optional<std::string> attack_scenario_page(const std::string& scenario,
                                                const AttackOrigins& origins) {
  if (scenario == "attack-frames") {
    // The application host on another port, then the frames the page makes itself: a data:
    // address (an opaque origin), a blob: address, srcdoc and about:blank written by the page.
    auto probe = [&](const std::string& kind) { return js(probe_page(kind, origins.app)); };
    return stand_in_page("<iframe src=\"" + origins.other_port + "/attack/probe?name=port&report=" +
                             origins.app + "\" width=\"200\" height=\"60\"></iframe>",
                         "function frame() {"
                         "  var f = document.createElement('iframe'); f.width = 200; f.height = 60;"
                         "  return f;"
                         "}"
                         "var data = frame();"
                         "data.src = 'data:text/html;charset=utf-8,' + encodeURIComponent(" +
                             probe("data") +
                             ");"
                             "document.body.appendChild(data);"
                             "var blob = frame();"
                             "blob.src = URL.createObjectURL(new Blob([" +
                             probe("blob") +
                             "], {type: 'text/html'}));"
                             "document.body.appendChild(blob);"
                             "var srcdoc = frame(); srcdoc.srcdoc = " +
                             probe("srcdoc") +
                             ";"
                             "document.body.appendChild(srcdoc);"
                             "var blank = frame(); document.body.appendChild(blank);"
                             "blank.contentDocument.open(); blank.contentDocument.write(" +
                             probe("blank") +
                             "); blank.contentDocument.close();"
                             "setInterval(function () { report('alive', location.href); }, 300);");
  }
  if (scenario == "attack-redirects") {
    // Server redirects of this host to another origin, from a frame and from the top of the
    // window, then one that stays on this host. Steps 1 to 3 (StandIn::set_value("step", n)); a
    // page the redirects brought back does nothing of them again.
    auto via = [&](const std::string& to) { return js("/attack/redirect?to=" + to); };
    return stand_in_page("<h1>Redirects</h1>",
                         "setInterval(function () { report('alive', location.href); }, 300);"
                         "if (!location.search) onSteps(function (step) {"
                         "  if (step === 1) {"
                         "    var f = document.createElement('iframe');"
                         "    f.src = " +
                             via("https%3A%2F%2Foutside.example%2Fframe-landing") +
                             ";"
                             "    document.body.appendChild(f);"
                             "  }"
                             "  if (step === 2) location.href = " +
                             via("https%3A%2F%2Foutside.example%2Ftop-landing") +
                             ";"
                             "  if (step === 3) location.href = " +
                             via("%2Fdashboard%3Fredirected") + ";});");
  }
  if (scenario == "attack-local") {
    // The program's local pages from a hosted page: read, framed, then opened in the window
    // (step 1).
    const std::string local = "velto-app://localhost/offline.html";
    return stand_in_page("<h1>Local pages</h1>",
                         "var L = " + js(local) +
                             ";"
                             "fetch(L).then(function (r) { return r.text(); }).then("
                             "  function (t) { report('fetch', 'read:' + t.length); },"
                             "  function (e) { report('fetch', 'failed'); });"
                             "var f = document.createElement('iframe');"
                             "f.src = L; document.body.appendChild(f);"
                             // What the frame holds once it had the time to load.
                             "setTimeout(function () {"
                             "  var seen;"
                             "  try { seen = f.contentDocument ? 'same-origin:' +"
                             "        f.contentDocument.documentElement.outerHTML : 'null'; }"
                             "  catch (e) { seen = 'opaque'; }"
                             "  report('frame', seen);"
                             "}, 3000);"

                             "setInterval(function () { report('alive', location.href); }, 300);"
                             "onSteps(function (step) {"
                             "  if (step !== 1 || sessionStorage.getItem('left')) return;"
                             "  sessionStorage.setItem('left', 'yes'); location.href = L;"
                             "});");
  }
  if (scenario == "attack-forged") {
    // Messages a page could forge to the command bridge: another key, fields of the wrong kind or
    // missing, texts that are no message, and oversized ones. Every reply is collected by id;
    // the last call is a plain one that must still work.
    return stand_in_page(
        "<h1>Forged</h1>",
        "var replies = {}, unparsable = 0;"
        "document.addEventListener('__velto_message', function (e) {"
        "  var m; try { m = JSON.parse(e.detail); } catch (x) { return; }"
        "  if (m.kind === 'reply' && m.id >= 2000 && m.id < 12000 && !m.ok &&"
        "      m.error === 'malformed command call: the message is not valid JSON') unparsable++;"
        // The page API's own calls (ids of its own, far above these) are not counted.
        "  if (m.kind !== 'reply' || m.id > 1000) return;"
        "  var seen = m.ok ? 'ok:' + JSON.stringify(m.payload) : 'error:' + m.error;"
        "  replies[m.id] = replies[m.id] ? replies[m.id] + ' and ' + seen : seen;"
        "});"
        "function send(detail) {"
        "  document.dispatchEvent(new CustomEvent('__velto_invoke', {detail: detail}));"
        "}"
        "function msg(m) { return JSON.stringify(m); }"
        "var big = new Array(8 * 1024 * 1024 + 1).join('x');"
        "var r = {};"
        "try { window.__veltoBridgePost("
        "        msg({id: 1, cmd: 'set_window_title', args: {title: 'Handler'}, key: 'k'}),"
        "        function () {});"
        "      r.handler = 'sent'; } catch (e) { r.handler = 'blocked'; }"
        "r.link = typeof window.__veltoDownloadLink;"
        "r.deliver = typeof window.__veltoDeliver;"
        "send(msg({id: 2, cmd: 'plugin:notification|is_permission_granted', args: {},"
        "          key: 'forged'}));"
        "send(msg({id: 3, cmd: 'plugin:window|title', args: {}, key: 'forged'}));"
        "send(msg({cmd: 'set_window_title', args: {title: 'No id'}}));"
        "send(msg({id: '4', cmd: 'set_window_title', args: {title: 'Text id'}}));"
        "send(msg({id: -5, cmd: 'set_window_title', args: {title: 'Negative id'}}));"
        "send(msg({id: 6, args: {title: 'No command'}}));"
        "send(msg({id: 7, cmd: 'set_window_title', args: 'Not an object'}));"
        "send(msg({id: 8, cmd: 'set_window_title', args: {title: 8}}));"
        "send(msg({id: 9, cmd: 'set_window_title', bytes: 'not base64!'}));"
        "send(msg({id: 10, cmd: 'set_window_title', args: {title: big}}));"
        "send(msg({id: 11, cmd: 'plugin:event|emit', args: {event: 'e', payload: big}}));"
        "send('not json'); send('[12]'); send(msg(null));"
        "document.dispatchEvent(new CustomEvent('__velto_invoke', {detail: {id: 13}}));"
        "send(big + big + big + big);"
        // Texts the page's side reads but the native side cannot (a lone surrogate escape):
        // answered at once when the id comes first, dropped when it comes after the fault.
        "send('{\"id\":15,\"cmd\":\"set_window_title\",\"args\":{\"title\":\"\\ud800\"}}');"
        "send('{\"cmd\":\"set_window_title\",\"args\":\"\\udfff\",\"id\":16}');"
        "for (var i = 2000; i < 12000; i++)"
        "  send('{\"id\":' + i + "
        "',\"cmd\":\"set_window_title\",\"args\":{\"title\":\"\\ud800\"}}');"
        "send(msg({id: 14, cmd: 'plugin:notification|is_permission_granted', args: {}}));"
        // Replies come in the order of the calls: the last one's ends the collection.
        "var wait = setInterval(function () {"
        "  if (!replies[14]) return;"
        "  clearInterval(wait);"
        "  setTimeout(function () {"
        "    r.replies = replies; r.unparsable = unparsable; report('forged', JSON.stringify(r));"
        "  },"
        "             1000);"
        "}, 100);");
  }
  return std::nullopt;
}

void add_attack_routes(httplib::Server& server) {
  server.Get("/attack/probe", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(probe_page(req.get_param_value("name"), req.get_param_value("report")),
                    "text/html");
  });
  server.Get("/attack/redirect", [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(req.get_param_value("to"));
  });
}

}  // namespace velto::e2e
