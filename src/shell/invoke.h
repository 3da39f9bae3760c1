// Command calls from pages, as the command bridge hands them to the modules that answer them:
// module, name, JSON arguments, calling window and document, reply handle, admitting grant.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/url.h"
#include "shell/window.h"

namespace velto {
struct CommandGrant;
}

namespace velto::shell {

class AppCore;
class AppHandle;

// The module of the application's own commands, whose keys carry no "plugin:" prefix.
inline constexpr std::string_view APP_MODULE = "__app-acl__";

// Sends the one reply of a call. Copyable; the first reply wins and later ones are ignored, so
// it can be handed to a task on another thread. A call whose every handle is dropped without a
// reply is rejected with "command dropped without a reply" so that no promise hangs.
class InvokeResolver {
 public:
  using ReplyFn = std::function<void(bool ok, std::string json_or_error)>;
  explicit InvokeResolver(ReplyFn reply);

  // Resolves the page's promise with a JSON text.
  void resolve_json(std::string json_text) const;
  void resolve(const nlohmann::json& value) const;
  // Rejects the page's promise with an error text.
  void reject(std::string error_text) const;
  bool replied() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The document that made a call: one of the shell's local asset pages or a remote page, and the
// document's own token, made afresh for every document the window's top frame loads, so that a
// reply can only ever reach the document that asked.
struct CallingPage {
  bool local = false;
  std::optional<Url> url;
  std::string document;
};

struct Invoke {
  std::string module;  // APP_MODULE, a core module ("event", "window") or a component ("opener")
  std::string name;    // the command within its module: "set_window_title", "open_url"
  std::variant<nlohmann::json, std::vector<uint8_t>> body;  // JSON object, or raw bytes
  std::shared_ptr<AppCore> core;  // the application of the calling web view (see app())
  std::optional<Window> window;   // the window whose own web view made the call
  CallingPage page;
  InvokeResolver resolver;
  // The grant of the permission manifest that admitted the call, with its scope.
  std::shared_ptr<const CommandGrant> grant;

  // The application handle of the calling web view.
  AppHandle app() const;
  // The command key: the bare name for the application's commands, else
  // "plugin:" + module + "|" + name.
  std::string key() const;
};

// The command key of a module's command.
std::string command_key(std::string_view module, std::string_view name);

// Where a command runs: inside the dispatch on the main thread, or, for anything that may wait
// (a system service, another process), as a task on the shell's worker pool (async_runtime.h).
enum class RunsOn { MainThread, Worker };

// One command of a module. `run` answers the call through call.resolver, at once or later.
struct Command {
  std::string_view name;
  RunsOn runs_on = RunsOn::MainThread;
  std::function<void(Invoke& call)> run;
};

// A module's commands; each module keeps exactly one.
using CommandTable = std::vector<Command>;

// The entry whose name equals `name` exactly (same length, same bytes), or null.
const Command* find_command(const CommandTable& table, std::string_view name);

// Runs the call's command from `table`: false when the table has no such name (the call is left
// to the caller); otherwise the command runs here or on the worker pool and true is returned. A
// call the worker pool cannot take is rejected with "Command <key> was not run: <reason>".
bool dispatch_command(const CommandTable& table, Invoke& call);

// The application's command dispatcher: returns true when it handled (and will answer) the call;
// false leaves the call to the shell, which answers "Command <name> not found".
using InvokeHandler = std::function<bool(Invoke& call)>;

// Argument readers with the shell's error texts.
Result<std::string> arg_required_string(const Invoke& call, std::string_view key);
Result<std::optional<uint32_t>> arg_optional_u32(const Invoke& call, std::string_view key);
// The calling window, or "current webview is not a WebviewWindow".
Result<Window> calling_window(const Invoke& call);

// The shell's argument error: "invalid args `<key>` for command `<command>`: <detail>".
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view detail);

}  // namespace velto::shell
