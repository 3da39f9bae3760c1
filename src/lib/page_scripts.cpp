/*
 * Holds the two page scripts as JavaScript source text. Both return at once inside a sub-frame, so
 * they act only in a top-level document. Both reach the host through window.__VELTO__.core.invoke
 * and check that it is a function before they call it. They share no state with each other.
 */
#include "lib/page_scripts.h"

namespace velto::lib {

// handOff resolves the address against the page's own address, so a relative link works; an
// address that fails to parse is dropped. Only http or https on another host, with invoke present,
// goes to open_url; if that call rejects, the page loads the address in place. Clicks that use a
// modifier key, or that another handler has already cancelled, keep their normal behaviour. The
// listener runs in the capture phase, so it sees the click before the page's own handlers.
const std::string_view LINK_INTERCEPTION_SCRIPT = R"JS((function () {
  'use strict';
  if (window.top !== window.self) return;
  function invokeFunction() {
    var api = window.__VELTO__;
    var invoke = api && api.core && api.core.invoke;
    return typeof invoke === 'function' ? invoke : null;
  }
  function handOff(raw) {
    var url;
    try {
      url = new URL(String(raw), location.href);
    } catch (e) {
      return;
    }
    var invoke = invokeFunction();
    var elsewhere = (url.protocol === 'https:' || url.protocol === 'http:') &&
        url.host !== location.host;
    if (elsewhere && invoke) {
      invoke('plugin:opener|open_url', {url: url.href}).catch(function () {
        location.assign(url.href);
      });
      return;
    }
    location.assign(url.href);
  }
  window.open = function (url) {
    if (url !== undefined && url !== null && String(url) !== '') handOff(url);
    return null;
  };
  document.addEventListener('click', function (e) {
    if (e.defaultPrevented) return;
    if (e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    var node = e.target;
    if (!(node instanceof Element)) return;
    var link = node.closest('a[target="_blank"]');
    if (!link || !link.href || link.hasAttribute('download')) return;
    e.preventDefault();
    handOff(link.href);
  }, true);
})();
)JS";

// `last` keeps the title from being reported twice in a row. The invoke call sits in a promise
// chain, so an error that it throws or a rejection it returns is swallowed. History changes are
// reported from a zero-delay timer so that a title the page sets just after pushState or
// replaceState is the one that gets read. If the document is still loading, the head observer
// waits for DOMContentLoaded.
const std::string_view TITLE_SYNC_SCRIPT = R"JS((function () {
  'use strict';
  if (window.top !== window.self) return;
  var last = null;
  function report() {
    var title = String(document.title || '');
    if (title === last) return;
    last = title;
    var api = window.__VELTO__;
    var invoke = api && api.core && api.core.invoke;
    if (typeof invoke !== 'function') return;
    Promise.resolve().then(function () {
      return invoke('set_window_title', {title: title});
    }).catch(function () {});
  }
  function deferredReport() {
    setTimeout(report, 0);
  }
  function start() {
    if (document.head) {
      new MutationObserver(report).observe(document.head,
          {subtree: true, childList: true, characterData: true});
    }
    report();
  }
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start);
  } else {
    start();
  }
  window.addEventListener('load', report);
  window.addEventListener('popstate', deferredReport);
  ['pushState', 'replaceState'].forEach(function (name) {
    var original = history[name];
    if (typeof original !== 'function') return;
    history[name] = function () {
      var result = original.apply(this, arguments);
      deferredReport();
      return result;
    };
  });
})();
)JS";

}  // namespace velto::lib
