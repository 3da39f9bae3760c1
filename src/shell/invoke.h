// Command calls from pages, as the command bridge hands them to the application's dispatcher and
// to the components: name, JSON arguments, calling window, reply handle, admitting grant.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/url.h"
#include "shell/window.h"

namespace velto::shell {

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

// Where the calling page is: one of the shell's local asset pages, or a remote page.
struct CallingPage {
  bool local = false;
  std::optional<Url> url;
};

struct Invoke {
  std::string command;  // the full key: "set_window_title", "plugin:window|title"
  std::variant<nlohmann::json, std::vector<uint8_t>> body;  // JSON object, or raw bytes
  std::optional<Window> window;  // the window whose own web view made the call
  CallingPage page;
  InvokeResolver resolver;
  std::optional<uint64_t> scope;  // the admitting grant's scope number, when it has one
};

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
