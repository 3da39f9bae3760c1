// The application's page scripts, run in the web engine's JavaScript engine with no window,
// against a small stand-in for the page's objects (window, document, location, history, timers,
// the page API's invoke function). Each decision the scripts make is checked here: which
// addresses go to the browser, which clicks they take, what window.open returns, which titles
// they report and when.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/url.h"
#include "lib/page_scripts.h"

// A sanitizer build reports what the engine's library keeps allocated to the end (its own
// allocator and caches, beyond the leak checker's sight); those are not this program's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjavascriptcoregtk-4.1.so\n";
}

namespace velto::lib {
namespace {

using nlohmann::json;

// The page's objects, as far as the scripts use them. What the scripts do lands in __log: the
// page API's calls ["invoke", command, arguments], loads in place ["assign", address], history
// calls ["pushState", ...]. Timers wait until __runTimers(). URL resolves with the program's own
// URL parser (__parseUrl).
constexpr const char* PAGE = R"JS(
var __log = [];
var __invokeAnswer = 'resolve';
var __timers = [];
var __listeners = {};
var __observers = [];
var window = globalThis;
window.self = window;
window.top = window;
function setTimeout(fn, ms) { __timers.push({fn: fn, ms: ms}); return __timers.length; }
function __runTimers() {
  var due = __timers; __timers = [];
  due.forEach(function (t) { t.fn(); });
  return due.map(function (t) { return t.ms; });
}
function URL(input, base) {
  var parsed = __parseUrl(String(input), base === undefined ? '' : String(base));
  if (parsed === null) throw new TypeError('not a URL: ' + input);
  var u = JSON.parse(parsed);
  this.href = u.href; this.protocol = u.protocol; this.host = u.host;
}
function listen(where) {
  return function (type, fn, capture) {
    (__listeners[where + ':' + type] = __listeners[where + ':' + type] || [])
        .push({fn: fn, capture: capture === true});
  };
}
function __fire(where, type, event) {
  (__listeners[where + ':' + type] || []).forEach(function (l) { l.fn(event); });
}
function __capture(where, type) {
  return (__listeners[where + ':' + type] || []).map(function (l) { return l.capture; });
}
window.addEventListener = listen('window');
var location = {
  href: 'https://app.velto.test/dashboard',
  host: 'app.velto.test',
  assign: function (address) { __log.push(['assign', address]); }
};
function Element(localName, attributes, parent) {
  this.localName = localName; this.attributes = attributes || {}; this.parentNode = parent || null;
}
Element.prototype.hasAttribute = function (name) {
  return Object.prototype.hasOwnProperty.call(this.attributes, name);
};
Element.prototype.closest = function (selector) {
  if (selector !== 'a[target="_blank"]') throw new Error('selector ' + selector);
  for (var n = this; n; n = n.parentNode) {
    if (n.localName === 'a' && n.attributes.target === '_blank') return n;
  }
  return null;
};
Object.defineProperty(Element.prototype, 'href', {get: function () {
  if (this.localName !== 'a' || !this.hasAttribute('href')) return undefined;
  try { return new URL(this.attributes.href, location.href).href; } catch (e) { return ''; }
}});
function __click(target, keys) {
  keys = keys || {};
  var event = {
    target: target, defaultPrevented: !!keys.prevented, metaKey: !!keys.meta,
    ctrlKey: !!keys.ctrl, shiftKey: !!keys.shift, altKey: !!keys.alt,
    preventDefault: function () { this.defaultPrevented = true; }
  };
  __fire('document', 'click', event);
  return event.defaultPrevented;
}
var document = {readyState: 'loading', head: {}, title: '', addEventListener: listen('document')};
function MutationObserver(callback) { this.callback = callback; __observers.push(this); }
MutationObserver.prototype.observe = function (target, options) {
  this.target = target; this.options = options;
};
function __mutate() { __observers.forEach(function (o) { o.callback([]); }); }
var history = {
  pushState: function () {
    __log.push(['pushState', this === history].concat(Array.prototype.slice.call(arguments)));
    return 'pushed';
  },
  replaceState: function () {
    __log.push(['replaceState', this === history].concat(Array.prototype.slice.call(arguments)));
    return 'replaced';
  }
};
var __windowOpen = function () { return 'a window'; };
window.open = __windowOpen;
window.__VELTO__ = {core: {invoke: function (command, args) {
  __log.push(['invoke', command, args]);
  return __invokeAnswer === 'reject' ? Promise.reject(new Error('refused')) : Promise.resolve(null);
}}};
)JS";

// __parseUrl(input, base): the address as {href, protocol, host}, or null when it does not parse.
JSCValue* parse_url(const char* input, const char* base, gpointer) {
  JSCContext* context = jsc_context_get_current();
  const std::string_view base_text = base ? base : "";
  Result<Url> url = base_text.empty() ? Url::parse(input ? input : "")
                                      : Url::parse(input ? input : "", base_text);
  if (!url) return jsc_value_new_null(context);
  const json parts = {{"href", url->href()},
                      {"protocol", std::string(url->scheme()) + ":"},
                      {"host", std::string(url->host())}};
  return jsc_value_new_string(context, parts.dump().c_str());
}

// One virtual machine for every test, kept until the process ends: the library's teardown of a
// machine runs an inline function of the C++ library that a sanitizer build of this program
// provides instrumented, whose type check the library's uninstrumented objects fail.
JSCVirtualMachine* machine() {
  static JSCVirtualMachine* const shared = jsc_virtual_machine_new();
  return shared;
}

class PageScripts : public ::testing::Test {
 protected:
  PageScripts() : context_(jsc_context_new_with_virtual_machine(machine())) {
    JSCValue* parse =
        jsc_value_new_function(context_, "__parseUrl", G_CALLBACK(parse_url), nullptr, nullptr,
                               JSC_TYPE_VALUE, 2, G_TYPE_STRING, G_TYPE_STRING);
    jsc_context_set_value(context_, "__parseUrl", parse);
    g_object_unref(parse);
    run(PAGE);
  }
  ~PageScripts() override { g_object_unref(context_); }

  // Runs `code`; its value as JSON text (what JSON.stringify makes of it).
  std::string run(const std::string& code) {
    // An indirect eval: the code runs in the global scope, as a page's script does.
    const std::string wrapped = "JSON.stringify((0, eval)(" + json(code).dump() + "))";
    JSCValue* value = jsc_context_evaluate(context_, wrapped.c_str(), -1);
    std::string text;
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << "script failed: " << jsc_exception_get_message(exception)
                    << "\nin: " << code;
      jsc_context_clear_exception(context_);
    } else if (value && jsc_value_is_string(value)) {
      char* raw = jsc_value_to_string(value);
      text = raw;
      g_free(raw);
    }
    if (value) g_object_unref(value);
    return text;
  }
  json log() { return json::parse(run("__log")); }
  void clear_log() { run("__log = []"); }
  void start_link_interception() { run(std::string(LINK_INTERCEPTION_SCRIPT)); }
  void start_title_sync() { run(std::string(TITLE_SYNC_SCRIPT)); }

  JSCContext* context_;
};

json invoked_open(const std::string& address) {
  return json::array({"invoke", "plugin:opener|open_url", {{"url", address}}});
}
json assigned(const std::string& address) {
  return json::array({"assign", address});
}

TEST_F(PageScripts, BothRunAsFunctionsWithNoGlobalsOfTheirOwn) {
  const std::string before = run("Object.keys(globalThis).sort()");
  start_link_interception();
  start_title_sync();
  EXPECT_EQ(run("Object.keys(globalThis).sort()"), before);
}

TEST_F(PageScripts, InAnEmbeddedFrameNeitherDoesAnything) {
  run("window.top = {}");
  start_link_interception();
  start_title_sync();
  EXPECT_EQ(run("window.open === __windowOpen"), "true");
  EXPECT_EQ(run("Object.keys(__listeners)"), "[]");
  EXPECT_EQ(run("__observers.length"), "0");
  EXPECT_EQ(run("history.pushState('s', '', '/next')"), "\"pushed\"");
  EXPECT_EQ(run("__timers.length"), "0");
  EXPECT_EQ(log(), json::parse(R"([["pushState", true, "s", "", "/next"]])"));
}

// window.open: another host (host name with port) goes to the browser; everything else loads in
// place; the answer is always null, also for no address at all.
TEST_F(PageScripts, WindowOpenHandsOffOtherHostsAndLoadsTheRestInPlace) {
  start_link_interception();
  auto expect_logged = [&](const char* call, const json& expected) {
    SCOPED_TRACE(call);
    clear_log();
    EXPECT_EQ(run(call), "null");
    EXPECT_EQ(log(), expected);
  };
  using Calls = std::initializer_list<std::pair<const char*, const char*>>;  // call, address
  for (const auto& [call, address] :
       Calls{{"window.open('https://outside.example/page')", "https://outside.example/page"},
             {"window.open('https://app.velto.test:8443/x')", "https://app.velto.test:8443/x"},
             {"window.open('http://outside.example/a b')", "http://outside.example/a%20b"},
             {"window.open({toString: function () { return 'https://outside.example/o'; }})",
              "https://outside.example/o"}}) {
    expect_logged(call, json::array({invoked_open(address)}));
  }
  for (const auto& [call, address] :
       Calls{{"window.open('https://app.velto.test/inbox', '_blank', 'noopener')",
              "https://app.velto.test/inbox"},
             {"window.open('/reports?id=7')", "https://app.velto.test/reports?id=7"},
             {"window.open('http://app.velto.test/x')", "http://app.velto.test/x"},
             {"window.open('mailto:someone@outside.example')", "mailto:someone@outside.example"}}) {
    expect_logged(call, json::array({assigned(address)}));
  }
  for (const char* call : {"window.open()", "window.open('')", "window.open(null)",
                           "window.open(undefined, 'name')", "window.open('https://[broken')"}) {
    expect_logged(call, json::array());
  }
}

TEST_F(PageScripts, WithoutThePageApiOrWhenTheBrowserIsRefusedTheAddressLoadsInPlace) {
  start_link_interception();
  run("__invokeAnswer = 'reject'");
  EXPECT_EQ(run("window.open('https://outside.example/r')"), "null");
  // The refusal arrives in a later microtask: the address then loads in place.
  EXPECT_EQ(log(), json::array({invoked_open("https://outside.example/r"),
                                assigned("https://outside.example/r")}));
  clear_log();
  for (const char* gone : {"delete window.__VELTO__", "window.__VELTO__ = {core: {}}",
                           "window.__VELTO__ = {core: {invoke: 'not a function'}}"}) {
    SCOPED_TRACE(gone);
    run(gone);
    clear_log();
    EXPECT_EQ(run("window.open('https://outside.example/n')"), "null");
    EXPECT_EQ(log(), json::array({assigned("https://outside.example/n")}));
  }
}

// Clicks, in the capture phase of the document: a link with target "_blank" (the target or one
// of its ancestors) is taken unless a modifier is held, the page took the click already, or the
// link asks to be downloaded.
TEST_F(PageScripts, ClicksOnBlankTargetLinksAreTakenUnlessTheUserOrThePageSaysOtherwise) {
  start_link_interception();
  EXPECT_EQ(run("__capture('document', 'click')"), "[true]");
  run("var away = new Element('a', {href: 'https://outside.example/doc', target: '_blank'});"
      "var here = new Element('a', {href: '/inbox', target: '_blank'});"
      "var inside = new Element('span', {}, new Element('b', {}, away));"
      "var saved = new Element('a', {href: '/files/r.pdf', target: '_blank', download: ''});"
      "var self = new Element('a', {href: 'https://outside.example/doc', target: '_self'});"
      "var plain = new Element('a', {href: 'https://outside.example/doc'});"
      "var empty = new Element('a', {target: '_blank'});"
      "var text = {nodeType: 3, parentNode: away};");
  struct Case {
    std::string click;
    bool taken;
    json expected;
  };
  const json away = invoked_open("https://outside.example/doc");
  const Case cases[] = {
      {"__click(away)", true, json::array({away})},
      {"__click(inside)", true, json::array({away})},
      {"__click(here)", true, json::array({assigned("https://app.velto.test/inbox")})},
      {"__click(away, {meta: true})", false, json::array()},
      {"__click(away, {ctrl: true})", false, json::array()},
      {"__click(away, {shift: true})", false, json::array()},
      {"__click(away, {alt: true})", false, json::array()},
      {"__click(away, {prevented: true})", true, json::array()},
      {"__click(saved)", false, json::array()},
      {"__click(self)", false, json::array()},
      {"__click(plain)", false, json::array()},
      {"__click(empty)", false, json::array()},
      {"__click(text)", false, json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.click);
    clear_log();
    EXPECT_EQ(run(c.click), c.taken ? "true" : "false");
    EXPECT_EQ(log(), c.expected);
  }
}

json title_call(const std::string& title) {
  return json::array({"invoke", "set_window_title", {{"title", title}}});
}

// The title is reported at the start (once the document is parsed when it is still loading),
// whenever the head changes, at load, but only when it differs from the last one handled.
TEST_F(PageScripts, TitlesAreReportedOnceEachTimeTheyChange) {
  run("document.title = 'Inbox'");
  start_title_sync();
  EXPECT_EQ(log(), json::array());  // still loading: nothing yet
  EXPECT_EQ(run("__observers.length"), "0");
  run("__fire('document', 'DOMContentLoaded', {})");
  EXPECT_EQ(run("[__observers.length, __observers[0].target === document.head]"), "[1,true]");
  EXPECT_EQ(json::parse(run("__observers[0].options")),
            json::parse(R"({"subtree": true, "childList": true, "characterData": true})"));
  EXPECT_EQ(log(), json::array({title_call("Inbox")}));
  // The same title again (load, a change in the head that keeps it): nothing more.
  run("__fire('window', 'load', {}); __mutate()");
  EXPECT_EQ(log(), json::array({title_call("Inbox")}));
  // Another title and back: three reports in all.
  run("document.title = 'Sent'; __mutate()");
  run("document.title = 'Inbox'; __mutate()");
  EXPECT_EQ(log(), json::array({title_call("Inbox"), title_call("Sent"), title_call("Inbox")}));
  // No title at all is the empty title.
  run("document.title = undefined; __fire('window', 'load', {})");
  EXPECT_EQ(log().back(), title_call(""));
}

TEST_F(PageScripts, ADocumentAlreadyParsedReportsAtOnceAndOneWithoutAHeadIsNotObserved) {
  run("document.readyState = 'interactive'; document.head = null; document.title = 'Ready'");
  start_title_sync();
  EXPECT_EQ(run("__observers.length"), "0");
  EXPECT_EQ(log(), json::array({title_call("Ready")}));
}

// After a history change the title is reported in a zero-delay timer, not before; the history
// functions keep their receiver, arguments and result.
TEST_F(PageScripts, HistoryChangesReportTheTitleInAZeroDelayTimer) {
  run("document.readyState = 'complete'; document.title = 'Inbox'");
  start_title_sync();
  clear_log();
  run("document.title = 'Report 7'");
  EXPECT_EQ(run("history.pushState({id: 7}, '', '/reports/7')"), "\"pushed\"");
  EXPECT_EQ(log(), json::parse(R"([["pushState", true, {"id": 7}, "", "/reports/7"]])"));
  EXPECT_EQ(run("__runTimers()"), "[0]");
  EXPECT_EQ(log().back(), title_call("Report 7"));
  clear_log();
  run("document.title = 'Report 8'");
  EXPECT_EQ(run("history.replaceState(null, '', '/reports/8')"), "\"replaced\"");
  EXPECT_EQ(log(), json::parse(R"([["replaceState", true, null, "", "/reports/8"]])"));
  EXPECT_EQ(run("__runTimers()"), "[0]");
  EXPECT_EQ(log().back(), title_call("Report 8"));
  clear_log();
  run("document.title = 'Inbox'; __fire('window', 'popstate', {})");
  EXPECT_EQ(log(), json::array());
  EXPECT_EQ(run("__runTimers()"), "[0]");
  EXPECT_EQ(log(), json::array({title_call("Inbox")}));
}

// Without the page API no title is reported, and a title seen then counts as handled.
TEST_F(PageScripts, WithoutThePageApiTitlesAreNotReported) {
  run("delete window.__VELTO__; document.readyState = 'complete'; document.title = 'Inbox'");
  start_title_sync();
  EXPECT_EQ(log(), json::array());
  run("window.__VELTO__ = {core: {invoke: function (c, a) { __log.push(['invoke', c, a]);"
      "  return Promise.reject(new Error('refused')); }}}");
  run("__fire('window', 'load', {})");
  EXPECT_EQ(log(), json::array());
  // A refused report is swallowed.
  run("document.title = 'Sent'; __fire('window', 'load', {})");
  EXPECT_EQ(log(), json::array({title_call("Sent")}));
}

}  // namespace
}  // namespace velto::lib
