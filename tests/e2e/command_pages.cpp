#include "command_pages.h"

#include <httplib.h>

#include "harness.h"

namespace velto::e2e {

namespace {

const char* REPORT_JS =
    "function report(name, value) {"
    "  return fetch('/report?name=' + encodeURIComponent(name),"
    "               {method: 'POST', body: String(value)}).catch(function () {});"
    "}"
    "function withApi(fn) {"
    "  if (window.__VELTO__) return fn(window.__VELTO__);"
    "  report('api', 'missing');"
    "}"
    // Runs fn(step) once for every step the test sets with StandIn::set_value("step", n).
    "function onSteps(fn) {"
    "  var done = -1;"
    "  setInterval(function () {"
    "    fetch('/value?name=step').then(function (r) { return r.text(); }).then(function (t) {"
    "      var n = parseInt(t, 10);"
    "      while (done < n) { done++; fn(done); }"
    "    }).catch(function () {});"
    "  }, 100);"
    "}"
    // The outcome of a call as text: "resolved:<json>" or "rejected:<error>".
    "function settle(p) {"
    "  return p.then(function (r) { return 'resolved:' + JSON.stringify(r); },"
    "                function (e) { return 'rejected:' + e; });"
    "}";

// Blocks of a fixed place, so that the test can click them.
std::string block(const std::string& id, const std::string& attributes, int top,
                  const std::string& text) {
  return "<a id=\"" + id + "\" " + attributes +
         " style=\"display:block;position:absolute;left:0;top:" + std::to_string(top) +
         "px;width:600px;height:90px;background:#cde\">" + text + "</a>";
}

}  // namespace

std::string stand_in_page(const std::string& body, const std::string& script,
                          const std::string& title) {
  return "<!doctype html><html><head><meta charset=\"utf-8\">" +
         (title.empty() ? std::string() : "<title>" + title + "</title>") +
         "</head><body style=\"margin:0;background:#fff;font-family:sans-serif\">" + body +
         "<script>" + REPORT_JS + script + "</script></body></html>";
}

std::optional<std::string> command_scenario_page(const std::string& scenario) {
  const std::string app = https_url(APP_HOST);
  if (scenario == "commands") {
    // Every page command once, in order, each outcome reported under its own name.
    return stand_in_page(
        "<h1>Commands</h1>",
        "withApi(function (v) {"
        "  var calls = ["
        "    ['update_state', 'update_state', {}],"
        "    ['restart_to_update', 'restart_to_update', {}],"
        "    ['badge', 'set_badge_count', {count: 7}],"
        "    ['badge-negative', 'set_badge_count', {count: -1}],"
        "    ['badge-text', 'set_badge_count', {count: '3'}],"
        "    ['title', 'set_window_title', {title: 'Commands \\u00b7 Velto'}],"
        "    ['title-missing', 'set_window_title', {}],"
        "    ['deep-links', 'take_pending_deep_links', {}],"
        "    ['apple', 'apple_sign_in', {}],"
        "    ['web-session', 'auth_web_session', {url: 'https://example.com/sign-in'}],"
        "    ['web-session-missing', 'auth_web_session', {}],"
        "    ['letter-case', 'Set_badge_count', {count: 1}],"
        "    ['open', 'plugin:opener|open_url',"
        "     {url: ' https://example.com/a\\tb c\\r\\n?q=1 2'}]"
        "  ];"
        "  calls.reduce(function (previous, c) {"
        "    return previous.then(function () {"
        "      return settle(v.core.invoke(c[1], c[2])).then(function (r) {"
        "        return report(c[0], r);"
        "      });"
        "    });"
        "  }, Promise.resolve()).then(function () { report('done', 'yes'); });"
        "});");
  }
  if (scenario == "titles") {
    // The title changes at the test's steps: directly, with pushState, with popstate; an
    // embedded frame of the same origin changes its own title.
    return stand_in_page(
        "<h1>Titles</h1><iframe id=\"f\" src=\"/title-frame\" width=\"300\" "
        "height=\"80\"></iframe>",
        "window.addEventListener('popstate', function () {"
        "  document.title = 'Inbox again \\u00b7 Velto';"
        "});"
        "onSteps(function (step) {"
        "  if (step === 1) {"
        "    history.pushState({}, '', '/dashboard/chat');"
        "    document.title = 'Sign in | Velto';"
        "  } else if (step === 2) {"
        "    history.pushState({}, '', '/dashboard/room');"
        "    document.title = 'Room \\u2014 Velto';"
        "  } else if (step === 3) {"
        "    history.back();"
        "  } else if (step === 4) {"
        "    document.getElementById('f').contentWindow.postMessage('retitle', '*');"
        "  }"
        "  report('step', step);"
        "});",
        "Inbox \u00b7 Velto");
  }
  if (scenario == "blank") {
    // Links with target "_blank" to this host, to another host and to another port, the same
    // inside a partner's frame, and window.open.
    const std::string other_host = https_url("elsewhere.velto.test");
    const std::string other_port = https_url(APP_HOST + ":444");
    return stand_in_page(
        block("same", "target=\"_blank\" href=\"" + app + "/dashboard?same-host\"", 0,
              "same host") +
            block("host", "target=\"_blank\" href=\"" + other_host + "/elsewhere?other-host\"", 100,
                  "other host") +
            block("port", "target=\"_blank\" href=\"" + other_port + "/elsewhere?other-port\"", 200,
                  "other port") +
            // The partner's frame below asks for new windows of its own (/new-window-links).
            "<iframe src=\"" + https_url(PARTNER_HOST, "/new-window-links") +
            "\" style=\"position:absolute;left:0;top:300px;border:0\" width=\"600\" "
            "height=\"400\"></iframe>",
        "report('alive', location.href);"
        "if (location.search.indexOf('window-open') < 0) onSteps(function (step) {"
        "  if (step === 1) report('open-none', String(window.open()));"
        "  if (step === 2) report('open-other', String(window.open('" +
            other_host +
            "/elsewhere?window-open')));"
            // The page goes away at once: a beacon still reaches the stand-in.
            "  if (step === 3) navigator.sendBeacon('/report?name=open-same',"
            "      String(window.open('/dashboard?window-open')));"
            "});");
  }
  if (scenario == "scripts") {
    // The page scripts' rules as the page itself sees them. The page puts itself between the
    // scripts and the native side: it records every title report and every hand-off to the
    // opener, answers the hand-offs itself, and refuses the one to "fallback". Its only title
    // element is in the body, out of sight of the head's observer, so that a report after a
    // history change can only come from the history hooks. Its own click listener (document,
    // bubble phase) records whether the link-interception script took the click, then cancels it
    // so that nothing else opens it.
    const std::string other_port = https_url(APP_HOST + ":444");
    return stand_in_page(
        block("plain", "target=\"_blank\" href=\"https://elsewhere.example/plain\"", 0,
              "<span id=\"inner\">another host</span>") +
            block("port", "target=\"_blank\" href=\"" + other_port + "/elsewhere?other-port\"", 100,
                  "another port") +
            block("modified", "target=\"_blank\" href=\"https://elsewhere.example/modified\"", 200,
                  "with a modifier key") +
            block("download", "target=\"_blank\" download href=\"https://elsewhere.example/file\"",
                  300, "a download") +
            block("fallback", "target=\"_blank\" href=\"https://elsewhere.example/fallback\"", 400,
                  "refused by open_url") +
            "<iframe id=\"f\" src=\"/title-frame\" style=\"position:absolute;top:500px\" "
            "width=\"300\" height=\"80\"></iframe>",
        R"JS(
var titles = [], opened = [], prevented = {}, current = null;
withApi(function (v) {
  var original = v.core.invoke;
  v.core.invoke = function (cmd, args) {
    if (cmd === 'set_window_title') titles.push(args.title);
    if (cmd === 'plugin:opener|open_url') {
      opened.push(args.url);
      return args.url.indexOf('fallback') >= 0 ? Promise.reject('refused') : Promise.resolve(null);
    }
    return original.apply(this, arguments);
  };
});
var title = document.createElement('title');
title.textContent = 'Start';
document.body.appendChild(title);
document.addEventListener('click', function (e) {
  prevented[current] = e.defaultPrevented;
  e.preventDefault();
});
function click(id, label, keys) {
  current = label;
  var init = {bubbles: true, cancelable: true, view: window};
  for (var k in keys) init[k] = keys[k];
  document.getElementById(id).dispatchEvent(new MouseEvent('click', init));
}
function isNative(f) {
  return Function.prototype.toString.call(f).indexOf('[native code]') >= 0;
}
var steps = [
  function () { title.textContent = 'Start'; history.replaceState(null, '', '?same'); },
  function () { history.replaceState(null, '', '?other'); title.textContent = 'Other'; },
  function () { history.pushState(null, '', '?again'); title.textContent = 'Start'; },
  function (next) {
    // The steps go on once the page is back, whatever the engine takes to get there.
    window.addEventListener('popstate', function () { setTimeout(next, 200); }, {once: true});
    title.textContent = 'Back';
    history.back();
    return true;
  },
  function () {
    click('inner', 'plain', {});
    click('port', 'other-port', {});
    click('modified', 'meta', {metaKey: true});
    click('modified', 'ctrl', {ctrlKey: true});
    click('modified', 'shift', {shiftKey: true});
    click('modified', 'alt', {altKey: true});
    click('download', 'download', {});
    var frame = document.getElementById('f').contentWindow;
    report('scripts', JSON.stringify({
      titles: titles, prevented: prevented, opened: opened,
      open: [String(window.open()), String(window.open(''))],
      native: [isNative(window.open), isNative(frame.open), isNative(frame.history.pushState)]
    }));
  },
  function () { click('fallback', 'fallback', {}); }
];
window.addEventListener('load', function () {
  var i = 0;
  (function next() {
    if (i < steps.length && !steps[i++](next)) setTimeout(next, 200);
  })();
});
)JS");
  }
  if (scenario == "deeplink-take") {
    // Reports the links the component announces, then takes the pending ones twice.
    return stand_in_page(
        "<h1>Deep links</h1>",
        "withApi(function (v) {"
        "  v.event.listen('deep-link://new-url', function (e) {"
        "    report('deeplink', JSON.stringify(e.payload));"
        "    settle(v.core.invoke('take_pending_deep_links', {})).then(function (first) {"
        "      report('take-1', first);"
        "      return settle(v.core.invoke('take_pending_deep_links', {}));"
        "    }).then(function (second) { report('take-2', second); });"
        "  }).then(function () { report('listening', 'yes'); },"
        "          function (e) { report('listening', 'rejected:' + e); });"
        "});");
  }
  if (scenario == "burst") {
    // 1,500 notifications at once; the outcomes are counted as they settle.
    return stand_in_page(
        "<h1>Burst</h1>",
        "withApi(function (v) {"
        "  var counts = {ok: 0, busy: 0, other: 0}, settled = 0, others = [];"
        "  function tally() {"
        "    settled++;"
        "    if (settled === 1400 || settled === 1500) {"
        "      report('settled-' + settled, JSON.stringify(counts));"
        "      if (others.length) report('others', others.slice(0, 5).join(' | '));"
        "    }"
        "  }"
        "  for (var i = 0; i < 1500; i++) {"
        "    v.core.invoke('plugin:notification|notify', {title: 'n' + i}).then(function () {"
        "      counts.ok++; tally();"
        "    }, function (e) {"
        "      if (String(e).indexOf('the worker queue is full') >= 0) counts.busy++;"
        "      else { counts.other++; others.push(String(e)); }"
        "      tally();"
        "    });"
        "  }"
        "  report('sent', 1500);"
        "});");
  }
  if (scenario == "late") {
    // A call whose answer comes late; the page moves on to another document meanwhile.
    return stand_in_page("<h1>Late</h1>",
                         "document.addEventListener('__velto_invoke', function (e) {"
                         "  var m = JSON.parse(e.detail);"
                         "  if (m.cmd === 'plugin:notification|notify') report('late-id', m.id);"
                         "});"
                         "withApi(function (v) {"
                         "  v.core.invoke('plugin:notification|notify', {title: 'late'});"
                         "  setTimeout(function () { location.href = '/late-probe'; }, 300);"
                         "});");
  }
  return std::nullopt;
}

namespace {

// GET `path` serves the page `html`.
void serve_page(httplib::Server& s, const std::string& path, std::string html) {
  s.Get(path, [html = std::move(html)](const httplib::Request&, httplib::Response& res) {
    res.set_content(html, "text/html");
  });
}

}  // namespace

void add_command_routes(httplib::Server& s) {
  serve_page(s, "/title-frame",
             stand_in_page("<p>frame</p>",
                           "window.addEventListener('message', function () {"
                           "  document.title = 'Frame title';"
                           "  report('frame-title', document.title);"
                           "});",
                           "Frame"));
  // Every message the bridge delivers to this document, as the page itself can see it.
  serve_page(s, "/late-probe",
             stand_in_page("<h1>Next document</h1>",
                           "document.addEventListener('__velto_message', function (e) {"
                           "  report('seen', e.detail);"
                           "});"
                           "report('probe', location.href);",
                           "Next"));
}

}  // namespace velto::e2e
