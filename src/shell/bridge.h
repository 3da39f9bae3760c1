// The command bridge between a window's top-level page and the native side.
//
// Messages are JSON texts.
//
// Page → native (sent by the page API through the backend's transport, top-level frame only):
//   {"id": <number>, "cmd": "<command key>", "args": <JSON object>, "key": "<invoke key>"}
//   or, for raw bytes instead of JSON arguments, "bytes": "<base64>" in place of "args".
//   The command key is the command's own name for an application command ("set_window_title")
//   and "plugin:<module>|<command>" for any other ("plugin:event|listen"). The transport adds the
//   calling document's address and token (CallingPage), which the page cannot forge.
//
// Native → page (delivered to the page API of the document that made the call, or that listened:
// a reply by Backend::send_reply, on the channel its call came by where the backend has one, an
// event by Backend::send_to_page):
//   {"kind": "reply", "id": <number>, "ok": true,  "payload": <JSON value>}
//   {"kind": "reply", "id": <number>, "ok": false, "error": "<text>"}
//   {"kind": "event", "event": "<name>", "handlers": [<handler id>...], "payload": <JSON value>}
//
// Events: a page listens with "plugin:event|listen" {"event": "<name>", "handler": <id>} and the
// reply's payload is the handler id; "plugin:event|unlisten" {"event": "<name>", "eventId": <id>}
// removes it. The native side delivers an event only to the handlers a document registered
// through the permission-checked listen command; a new document starts with none.
// "plugin:event|emit" {"event", "payload"} emits to every page and native listener;
// "plugin:event|emit_to" {"target": "<window label>", "event", "payload"} to one window.
//
// Every call gets exactly one reply: "Command <key> not allowed by ACL" when the permission
// manifest refuses it (window label and calling page), a bad invoke key is refused the same way,
// "Command <key> not found" when the manifest admits a name that nothing answers, or the answer of
// the shell, a component or the application's dispatcher. A reply is bound to the document that
// made the call: once the window's top frame has started another document, the reply is dropped.
//
// A message whose id can be read but that is not a well-formed call (not valid JSON, a text with a
// lone surrogate escape) is answered at once with "malformed command call: the message is not
// valid JSON"; one whose id cannot be read is not answered, and the bridge keeps nothing for it.
// A document has at most MAX_WAITING_CALLS calls waiting for their reply; a call beyond that is
// answered at once with "Command <key> was not run: too many calls of this page wait for a reply".
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/invoke.h"

namespace velto::shell {

class AppCore;
class WindowRecord;

// The calls of one document that may wait for their reply at the same time.
inline constexpr size_t MAX_WAITING_CALLS = 1000;

// A page message as the bridge reads it, before any check. Plain data, so that hostile messages
// can be fed to the parser alone.
struct PageMessage {
  std::optional<uint64_t> id;  // none: there is no promise to answer
  std::string command;         // the command key as sent; empty when missing or not a text
  std::optional<std::string> invoke_key;
  std::variant<nlohmann::json, std::vector<uint8_t>> body = nlohmann::json::object();
  std::optional<std::string> body_error;  // the arguments cannot be read
  // The message is no well-formed call; `id` is then the one read before the fault, if any, and
  // the other fields are left empty.
  std::optional<std::string> error;
};
PageMessage parse_page_message(std::string_view text);

// A command key taken apart: "plugin:<module>|<name>", or an application command's bare name.
struct CommandName {
  std::string module;
  std::string name;
};
CommandName split_command_key(std::string_view key);

// The bridge's state of one window's top-level page, kept in the core's record of the window.
struct PageState {
  // The key of the document the top frame shows now. Every page_reset takes a new one from one
  // counter of the whole application, so that no key is ever used twice, in any window.
  uint64_t generation = 0;
  // The calls that wait for their reply, by calling document (none left: no entry).
  std::map<std::string, size_t> waiting;
  // The event listeners of the document `listening`: event → handler ids.
  std::string listening;
  std::map<std::string, std::set<uint64_t>> listeners;
};

class Bridge {
 public:
  explicit Bridge(AppCore& core);

  // The per-launch invoke key (random, made when the application is built).
  const std::string& invoke_key() const { return invoke_key_; }

  // Main thread: a message from the page API of the window's top-level page. Returns the id of
  // the call, which gets exactly one reply (it may have been sent already); none when the
  // message has no id that can be read and nothing answers it.
  std::optional<uint64_t> handle_page_message(WindowRecord& window, const CallingPage& page,
                                              const std::string& message);
  // Main thread: the calls of the document `document` of window `label` that wait for a reply.
  size_t waiting_calls(const std::string& label, const std::string& document) const;
  // Main thread: the window's top-level frame started another document (or the window went
  // away): its event handlers go, and replies to calls of earlier documents are dropped.
  void page_reset(WindowRecord& window);
  // Main thread: delivers an event to every page handler registered for it (of the window
  // `only_label` alone, when given).
  void emit_to_pages(const std::string& event, const nlohmann::json& payload,
                     const std::optional<std::string>& only_label = std::nullopt);

 private:
  static void deliver_reply(WindowRecord& window, uint64_t generation, const std::string& document,
                            uint64_t id, const std::string& text, bool counted);
  // The reply function of a call; a counted call leaves the document's waiting calls when it is
  // answered.
  InvokeResolver::ReplyFn reply_to(WindowRecord& window, const CallingPage& page, uint64_t id,
                                   bool counted);
  // Checks a call that has its reply handle, and hands it to its command.
  void handle_call(WindowRecord& window, const CallingPage& page, PageMessage msg,
                   InvokeResolver resolver);
  void dispatch(Invoke& call, WindowRecord& window);
  // The event module's commands, for calls of that window's page.
  CommandTable event_commands(WindowRecord& window);
  CommandTable window_commands();
  CommandTable app_commands();

  AppCore& core_;
  std::string invoke_key_;
  // The shell core's modules and their commands (but the event module's, which work on the
  // calling window's page).
  std::map<std::string, CommandTable, std::less<>> core_modules_;
  // The last document key handed out (main thread).
  uint64_t generations_ = 0;
};

}  // namespace velto::shell
