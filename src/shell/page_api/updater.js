// Updates: the update component's commands.
(function () {
  'use strict';
  var api = window.__VELTO__;
  if (!api || api.updater) return;
  api.updater = {
    check: function () { return api.core.invoke('plugin:updater|check', {}); },
    downloadAndInstall: function () {
      return api.core.invoke('plugin:updater|download_and_install', {});
    }
  };
})();
