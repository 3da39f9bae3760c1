// Deep links: the URLs the system opened the application with arrive as the event
// "deep-link://new-url" with the list of URLs.
(function () {
  'use strict';
  var api = window.__VELTO__;
  if (!api || api.deepLink) return;
  api.deepLink = {
    onOpenUrl: function (handler) {
      return api.event.listen('deep-link://new-url', function (e) { handler(e.payload); });
    }
  };
})();
