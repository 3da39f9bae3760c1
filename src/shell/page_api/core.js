// The page API: the global object window.__VELTO__, whose section "core" calls native commands
// and whose section "event" listens to and emits events. Calls travel to the native side as a
// DOM event on this document; replies and events come back the same way.
(function () {
  'use strict';
  if (window.__VELTO__) return;

  var TO_NATIVE = '__velto_invoke';
  var TO_PAGE = '__velto_message';
  // The bridge may start before or after this script: whichever comes second makes the contact.
  var BRIDGE_READY = '__velto_bridge_ready';
  var BRIDGE_PING = '__velto_bridge_ping';
  // Taken now, so that page scripts that replace these later do not change how calls travel.
  var doc = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var CustomEventCtor = window.CustomEvent;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseCtor = window.Promise;

  // Ids start at a random point in every document, so that a late reply to a call of the
  // previous document cannot be taken for the answer to one of this document's calls.
  var nextId = 1 + Math.floor(Math.random() * 0x3fffffff) * 1024;
  var pending = new Map(); // call id -> {resolve, reject}
  var callbacks = new Map(); // handler id -> function

  function base64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
    return btoa(text);
  }

  var bridgeReady = false;
  var queue = [];

  function send(message) {
    var text = stringify(message);
    if (!bridgeReady) {
      queue.push(text);
      return;
    }
    dispatch.call(doc, new CustomEventCtor(TO_NATIVE, { detail: text }));
  }

  listen.call(doc, BRIDGE_READY, function () {
    if (bridgeReady) return;
    bridgeReady = true;
    var waiting = queue;
    queue = [];
    waiting.forEach(function (text) {
      dispatch.call(doc, new CustomEventCtor(TO_NATIVE, { detail: text }));
    });
  });

  function invoke(cmd, args) {
    return new PromiseCtor(function (resolve, reject) {
      var id = nextId++;
      var message = { id: id, cmd: String(cmd) };
      if (args instanceof ArrayBuffer) {
        message.bytes = base64(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        message.bytes = base64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        message.args = args === undefined || args === null ? {} : args;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        send(message);
      } catch (e) {
        pending.delete(id);
        reject(e);
      }
    });
  }

  function transformCallback(fn, once) {
    var id = nextId++;
    callbacks.set(id, function (value) {
      if (once) callbacks.delete(id);
      if (typeof fn === 'function') fn(value);
    });
    return id;
  }

  listen.call(doc, TO_PAGE, function (e) {
    if (typeof e.detail !== 'string') return;
    var m;
    try {
      m = parse(e.detail);
    } catch (x) {
      return;
    }
    if (!m || typeof m !== 'object') return;
    if (m.kind === 'reply') {
      var p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      if (m.ok) p.resolve(m.payload === undefined ? null : m.payload);
      else p.reject(m.error);
    } else if (m.kind === 'event' && Array.isArray(m.handlers)) {
      m.handlers.forEach(function (handlerId) {
        var cb = callbacks.get(handlerId);
        if (!cb) return;
        try {
          cb({ event: m.event, id: handlerId, payload: m.payload });
        } catch (err) {
          setTimeout(function () { throw err; });
        }
      });
    }
  });

  function unlisten(event, eventId) {
    callbacks.delete(eventId);
    return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
  }

  function listenTo(event, handler, once) {
    var id;
    var wrapped = function (e) {
      if (once) unlisten(event, id).catch(function () {});
      handler(e);
    };
    id = transformCallback(wrapped, false);
    return invoke('plugin:event|listen', { event: event, handler: id }).then(
      function () {
        return function () { return unlisten(event, id); };
      },
      function (error) {
        callbacks.delete(id);
        throw error;
      });
  }

  var api = {
    core: { invoke: invoke, transformCallback: transformCallback },
    event: {
      listen: function (event, handler) { return listenTo(event, handler, false); },
      once: function (event, handler) { return listenTo(event, handler, true); },
      emit: function (event, payload) {
        return invoke('plugin:event|emit', { event: event, payload: payload });
      },
      emitTo: function (target, event, payload) {
        return invoke('plugin:event|emit_to', { target: target, event: event, payload: payload });
      }
    }
  };
  dispatch.call(doc, new CustomEventCtor(BRIDGE_PING));
  Object.defineProperty(window, '__VELTO__', { value: api, writable: false, configurable: false });
})();
