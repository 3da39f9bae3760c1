// Dialogs: message and confirm through the dialog component; the page's alert and confirm are
// replaced by them (confirm answers with a promise).
(function () {
  'use strict';
  var api = window.__VELTO__;
  if (!api || api.dialog) return;
  function options(o) { return o && typeof o === 'object' ? o : {}; }
  var dialog = {
    message: function (message, opts) {
      var o = options(opts);
      return api.core.invoke('plugin:dialog|message', {
        message: String(message), title: o.title, kind: o.kind, okLabel: o.okLabel
      });
    },
    confirm: function (message, opts) {
      var o = options(opts);
      return api.core.invoke('plugin:dialog|confirm', {
        message: String(message), title: o.title, kind: o.kind,
        okLabel: o.okLabel, cancelLabel: o.cancelLabel
      });
    }
  };
  api.dialog = dialog;
  window.alert = function (message) {
    dialog.message(message === undefined ? '' : message).catch(function () {});
  };
  window.confirm = function (message) {
    return dialog.confirm(message === undefined ? '' : message);
  };
})();
