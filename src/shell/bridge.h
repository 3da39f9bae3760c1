// The command bridge between a window's top-level page and the native side.
//
// Messages are JSON texts.
//
// Page → native (sent by the page API through the backend's transport, top-level frame only):
//   {"id": <number>, "cmd": "<command key>", "args": <JSON object>, "key": "<invoke key>"}
//   or, for raw bytes instead of JSON arguments, "bytes": "<base64>" in place of "args".
//   The command key is the command's own name for an application command ("set_window_title")
//   and "plugin:<module>|<command>" for any other ("plugin:event|listen").
//
// Native → page (delivered to the page API of the window's top page: a reply by
// Backend::send_reply, on the channel its call came by where the backend has one, an event by
// Backend::send_to_page):
//   {"kind": "reply", "id": <number>, "ok": true,  "payload": <JSON value>}
//   {"kind": "reply", "id": <number>, "ok": false, "error": "<text>"}
//   {"kind": "event", "event": "<name>", "handlers": [<handler id>...], "payload": <JSON value>}
//
// Events: a page listens with "plugin:event|listen" {"event": "<name>", "handler": <id>} and the
// reply's payload is the handler id; "plugin:event|unlisten" {"event": "<name>", "eventId": <id>}
// removes it. The native side delivers an event only to the handlers a page registered through
// the permission-checked listen command; a page that starts loading loses its handlers.
// "plugin:event|emit" {"event", "payload"} emits to every page and native listener;
// "plugin:event|emit_to" {"target": "<window label>", "event", "payload"} to one window.
//
// Every call gets exactly one reply: "Command <key> not allowed by ACL" when the permission
// manifest refuses it (window label and calling page), a bad invoke key is refused the same way,
// "Command <key> not found" when the manifest admits a name that nothing answers, or the answer of
// the shell, a component or the application's dispatcher.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/invoke.h"

namespace velto::shell {

class AppCore;

class Bridge {
 public:
  explicit Bridge(AppCore& core);

  // The per-launch invoke key (random, made when the application is built).
  const std::string& invoke_key() const { return invoke_key_; }

  // Main thread: a message from the page API of window `label`'s top-level page.
  void handle_page_message(const std::string& label, const CallingPage& page,
                           const std::string& message);
  // Main thread: the window's top-level page started loading a new document.
  void page_reset(const std::string& label);
  // Main thread: delivers an event to every page handler registered for it.
  void emit_to_pages(const std::string& event, const nlohmann::json& payload,
                     const std::string* only_label = nullptr);

 private:
  void dispatch(Invoke& call);
  bool answer_event_command(Invoke& call, std::string_view name);
  InvokeResolver::ReplyFn reply_to(const std::string& label, uint64_t id);

  AppCore& core_;
  std::string invoke_key_;
  // label → event → handler ids
  std::map<std::string, std::map<std::string, std::set<uint64_t>>> handlers_;
};

}  // namespace velto::shell
