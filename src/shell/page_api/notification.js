// Notifications: the page's web notifications become system notifications.
(function () {
  'use strict';
  var api = window.__VELTO__;
  if (!api || api.notification) return;
  var invoke = api.core.invoke;
  var permission = 'default';

  var notification = {
    isPermissionGranted: function () {
      return invoke('plugin:notification|is_permission_granted', {});
    },
    requestPermission: function () {
      return invoke('plugin:notification|request_permission', {}).then(function (answer) {
        permission = answer === 'granted' || answer === 'denied' ? answer : 'default';
        return permission;
      });
    },
    sendNotification: function (options) {
      var o = typeof options === 'string' ? { title: options } : options || {};
      return invoke('plugin:notification|notify', {
        title: String(o.title === undefined ? '' : o.title),
        body: o.body === undefined || o.body === null ? '' : String(o.body)
      });
    }
  };
  api.notification = notification;

  notification.isPermissionGranted().then(function (granted) {
    if (granted) permission = 'granted';
  }, function () {});

  function WebNotification(title, options) {
    if (!(this instanceof WebNotification)) {
      throw new TypeError("Failed to construct 'Notification': use the 'new' operator.");
    }
    var o = options || {};
    this.title = String(title);
    this.body = o.body === undefined ? '' : String(o.body);
    this.tag = o.tag === undefined ? '' : String(o.tag);
    this.data = o.data === undefined ? null : o.data;
    this.onclick = null;
    this.onshow = null;
    this.onerror = null;
    this.onclose = null;
    var self = this;
    notification.sendNotification({ title: this.title, body: this.body }).then(function () {
      if (typeof self.onshow === 'function') self.onshow(new Event('show'));
    }, function () {
      if (typeof self.onerror === 'function') self.onerror(new Event('error'));
    });
  }
  WebNotification.prototype.close = function () {};
  WebNotification.prototype.addEventListener = function (type, fn) {
    if (typeof fn === 'function' && ('on' + type) in this) this['on' + type] = fn;
  };
  WebNotification.prototype.removeEventListener = function () {};
  Object.defineProperty(WebNotification, 'permission', {
    get: function () { return permission; }
  });
  WebNotification.requestPermission = function (callback) {
    var p = notification.requestPermission();
    if (typeof callback === 'function') p.then(callback, function () {});
    return p;
  };
  WebNotification.maxActions = 0;
  window.Notification = WebNotification;
})();
