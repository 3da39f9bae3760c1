// Window state: the window-state component's commands.
(function () {
  'use strict';
  var api = window.__VELTO__;
  if (!api || api.windowState) return;
  api.windowState = {
    saveWindowState: function (flags) {
      return api.core.invoke('plugin:window-state|save_window_state', { flags: flags >>> 0 });
    },
    restoreState: function (label, flags) {
      return api.core.invoke('plugin:window-state|restore_state', {
        label: String(label), flags: flags >>> 0
      });
    },
    filename: function () { return api.core.invoke('plugin:window-state|filename', {}); }
  };
})();
