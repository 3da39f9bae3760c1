/*
 * Implements the one-reply handle of a call, command lookup and dispatch, and the argument readers
 * that word the shell's errors. Every copy of an InvokeResolver shares one State. Whichever of
 * resolve_json, resolve or reject first wins claim() sends the reply, and the later ones return
 * without effect. dispatch_command finds the call's name in a module's table and either runs the
 * command inline or moves the call into a worker task. The argument readers look into the JSON
 * body and turn each failure into an Error worded through invalid_args_text.
 */
#include "shell/invoke.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>

#include "shell/app.h"
#include "shell/async_runtime.h"

namespace velto::shell {

// ---- InvokeResolver ----

struct InvokeResolver::State {
  explicit State(ReplyFn fn) : reply(std::move(fn)) {}
  // Runs when the last resolver copy lets go of the state; the exchange marks it replied, so this
  // rejection cannot follow a reply already sent.
  ~State() {
    if (!replied.exchange(true) && reply) reply(false, "command dropped without a reply");
  }
  // True for exactly one caller: exchange sets the flag and returns its old value, so two threads
  // racing here cannot both see false.
  bool claim() { return !replied.exchange(true); }

  ReplyFn reply;
  std::atomic<bool> replied{false};
};

InvokeResolver::InvokeResolver(ReplyFn reply) : state_(std::make_shared<State>(std::move(reply))) {}

void InvokeResolver::resolve_json(std::string json_text) const {
  // Validation comes before the claim, because the rejection goes through reject, which must still
  // be able to claim.
  if (!nlohmann::json::accept(json_text)) {
    reject("the command's answer is not valid JSON");
    return;
  }
  if (!state_->claim()) return;
  if (state_->reply) state_->reply(true, std::move(json_text));
}

void InvokeResolver::resolve(const nlohmann::json& value) const {
  std::string text;
  // With the default strict error handler, dump throws on strings that are not valid UTF-8; the
  // library's message becomes the rejection text.
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception& e) {
    reject(e.what());
    return;
  }
  // Claimed only after the dump succeeds, so that a failed dump leaves the claim to reject.
  if (!state_->claim()) return;
  if (state_->reply) state_->reply(true, std::move(text));
}

void InvokeResolver::reject(std::string error_text) const {
  if (!state_->claim()) return;
  if (state_->reply) state_->reply(false, std::move(error_text));
}

bool InvokeResolver::replied() const {
  return state_->replied.load();
}

// ---- calls and command tables ----

std::string command_key(std::string_view module, std::string_view name) {
  // Application commands keep their bare name; module "opener" with name "open_url" gives
  // "plugin:opener|open_url".
  if (module == APP_MODULE) return std::string(name);
  std::string key = "plugin:";
  key.append(module);
  key.push_back('|');
  key.append(name);
  return key;
}

std::string Invoke::key() const {
  return command_key(module, name);
}

AppHandle Invoke::app() const {
  return AppHandle(core);
}

const Command* find_command(const CommandTable& table, std::string_view name) {
  // Linear scan where the first match wins, so a duplicate name later in the table is never
  // reached.
  for (const Command& command : table) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

bool dispatch_command(const CommandTable& table, Invoke& call) {
  const Command* command = find_command(table, call.name);
  if (!command) return false;
  // Main-thread commands run inside this call against the caller's own Invoke.
  if (command->runs_on == RunsOn::MainThread) {
    command->run(call);
    return true;
  }
  // The task owns the call; when the pool refuses the task, the call comes back unanswered.
  auto owned = std::make_shared<Invoke>(std::move(call));
  // The closure holds a copy of the command's function and the shared call, so the task does not
  // depend on the table entry or on the caller's call. From here on, the caller's call has been
  // moved from.
  Status queued = spawn_async([run = command->run, owned] { run(*owned); });
  if (!queued) {
    // The rejection goes through the moved call's resolver. True is still returned, because the
    // call has been answered.
    owned->resolver.reject("Command " + owned->key() + " was not run: " + queued.error().text());
  }
  return true;
}

// ---- argument readers ----

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(detail);
}

namespace {

// How a JSON value is named in a type mismatch: "integer `-1`", "string \"3\"", "null"...
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      // error_handler_t::replace puts U+FFFD in place of invalid UTF-8, so describing a bad string
      // cannot throw the way dump's default handler does.
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Every reader refuses a call whose body is raw bytes, whatever the key.
Error raw_bytes_error(const Invoke& call, std::string_view key) {
  return Error(invalid_args_text(call.key(), key,
                                 "command " + call.key() + " expected a value for key " +
                                     std::string(key) + " but the call carried raw bytes"));
}

}  // namespace

Result<std::string> arg_required_string(const Invoke& call, std::string_view key) {
  const auto* args = std::get_if<nlohmann::json>(&call.body);
  if (!args) return raw_bytes_error(call, key);
  const nlohmann::json* value = nullptr;
  // A JSON body that is not an object counts as missing the key, not as a type error.
  if (args->is_object()) {
    auto it = args->find(key);
    if (it != args->end()) value = &*it;
  }
  if (!value) {
    return Error(invalid_args_text(
        call.key(), key, "command " + call.key() + " missing required key " + std::string(key)));
  }
  // Example: {"path": 3} gives "invalid args `path` for command `<key>`: invalid type: integer
  // `3`, expected a string".
  if (!value->is_string()) {
    return Error(invalid_args_text(call.key(), key,
                                   "invalid type: " + describe(*value) + ", expected a string"));
  }
  return value->get<std::string>();
}

Result<std::optional<uint32_t>> arg_optional_u32(const Invoke& call, std::string_view key) {
  const auto* args = std::get_if<nlohmann::json>(&call.body);
  if (!args) return raw_bytes_error(call, key);
  // A non-object body, an absent key or a null value all read as none; only a present, non-null
  // value can fail.
  if (!args->is_object()) return std::optional<uint32_t>();
  auto it = args->find(key);
  if (it == args->end() || it->is_null()) return std::optional<uint32_t>();
  const nlohmann::json& value = *it;
  // The parser stores non-negative integers as unsigned. 4294967295 passes; 4294967296 gives
  // "invalid value: integer `4294967296`, expected u32".
  if (value.is_number_unsigned()) {
    uint64_t n = value.get<uint64_t>();
    if (n <= std::numeric_limits<uint32_t>::max()) {
      return std::optional<uint32_t>(static_cast<uint32_t>(n));
    }
    return Error(
        invalid_args_text(call.key(), key, "invalid value: " + describe(value) + ", expected u32"));
  }
  // Signed integers count as a bad value, not a bad type: -1 gives "invalid value: integer `-1`,
  // expected u32", while 1.5 or "3" fall through to "invalid type".
  if (value.is_number_integer()) {  // negative
    return Error(
        invalid_args_text(call.key(), key, "invalid value: " + describe(value) + ", expected u32"));
  }
  return Error(
      invalid_args_text(call.key(), key, "invalid type: " + describe(value) + ", expected u32"));
}

Result<Window> calling_window(const Invoke& call) {
  // Only a call made by a window's own web view carries a window.
  if (!call.window) return Error("current webview is not a WebviewWindow");
  return *call.window;
}

}  // namespace velto::shell
