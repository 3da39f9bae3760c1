// Opener: addresses handed to the desktop's default application. A primary-button click on a
// link with target "_blank", or with Control or Shift held, whose scheme is http, https, mailto
// or tel goes to open_url instead of the web view; clicks the page already handled are left alone.
(function () {
  'use strict';
  var api = window.__VELTO__;
  if (!api || api.opener) return;
  var SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];
  var opener = {
    openUrl: function (url) {
      return api.core.invoke('plugin:opener|open_url', { url: String(url) });
    }
  };
  api.opener = opener;

  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0) return;
    var node = e.target;
    if (!node || typeof node.closest !== 'function') return;
    var link = node.closest('a');
    if (!link) return;
    var target = link.getAttribute('target');
    if (!(target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var href = link.href;
    if (typeof href !== 'string' || href === '') return;
    var url;
    try {
      url = new URL(href, document.baseURI);
    } catch (x) {
      return;
    }
    if (SCHEMES.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    opener.openUrl(url.href).catch(function () {});
  }, false);
})();
