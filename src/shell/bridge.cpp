#include "shell/bridge.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <optional>

#include "base/log.h"
#include "context/app_context.h"
#include "shell/app_core.h"

namespace velto::shell {

namespace {

constexpr size_t INVOKE_KEY_BYTES = 32;

// Random bytes from the kernel, as lower-case hex; empty when the kernel cannot give them.
std::string make_invoke_key() {
  std::array<unsigned char, INVOKE_KEY_BYTES> bytes{};
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    filled += static_cast<size_t>(n);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    key.push_back(HEX[b >> 4]);
    key.push_back(HEX[b & 0xF]);
  }
  return key;
}

// Compares without stopping at the first difference.
bool same_key(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size() || expected.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return diff == 0;
}

std::optional<std::vector<uint8_t>> decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    uint32_t group = 0;
    for (size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      if (c == '=' && last && j >= 2) {
        ++pad;
        group <<= 6;
        continue;
      }
      int v = value(c);
      if (v < 0 || pad > 0) return std::nullopt;
      group = (group << 6) | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<uint8_t>(group >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>((group >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<uint8_t>(group & 0xFF));
  }
  return out;
}

std::string to_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Bridge::Bridge(AppCore& core) : core_(core), invoke_key_(make_invoke_key()) {}

InvokeResolver::ReplyFn Bridge::reply_to(const std::string& label, uint64_t id) {
  std::weak_ptr<AppCore> weak = core_.weak_from_this();
  return [weak, label, id](bool ok, std::string body) {
    std::shared_ptr<AppCore> core = weak.lock();
    if (!core) return;
    std::string text;
    if (ok) {
      text =
          R"({"kind":"reply","id":)" + std::to_string(id) + R"(,"ok":true,"payload":)" + body + "}";
    } else {
      text = to_text({{"kind", "reply"}, {"id", id}, {"ok", false}, {"error", body}});
    }
    if (core->backend().is_main_thread() && !core->loop_finished()) {
      (void)core->backend().send_reply(label, id, text);
      return;
    }
    AppCore* raw = core.get();
    (void)core->post([raw, label, id, text] { (void)raw->backend().send_reply(label, id, text); });
  };
}

void Bridge::handle_page_message(const std::string& label, const CallingPage& page,
                                 const std::string& message) {
  nlohmann::json msg = nlohmann::json::parse(message, nullptr, false);
  const nlohmann::json* id = nullptr;
  if (!msg.is_discarded() && msg.is_object()) {
    auto it = msg.find("id");
    if (it != msg.end() && it->is_number_unsigned()) id = &*it;
  }
  if (!id) {
    // Without an id there is no promise to answer.
    print_stderr("command bridge: dropped a malformed message from window `" + label + "`");
    return;
  }
  InvokeResolver resolver(reply_to(label, id->get<uint64_t>()));

  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    resolver.reject("malformed command call: no command name");
    return;
  }
  const std::string command = cmd->get<std::string>();

  auto key = msg.find("key");
  if (key == msg.end() || !key->is_string() ||
      !same_key(key->get_ref<const std::string&>(), invoke_key_)) {
    resolver.reject("Command " + command + " not allowed by ACL");
    return;
  }

  CommandCaller caller;
  caller.window_label = label;
  caller.local_page = page.local;
  caller.page_url = page.url ? &*page.url : nullptr;
  Result<const CommandGrant*> grant = authorize_command(core_.context(), command, caller);
  if (!grant) {
    resolver.reject(grant.error().text());
    return;
  }

  std::variant<nlohmann::json, std::vector<uint8_t>> body = nlohmann::json::object();
  if (auto bytes = msg.find("bytes"); bytes != msg.end()) {
    std::optional<std::vector<uint8_t>> decoded;
    if (bytes->is_string()) decoded = decode_base64(bytes->get_ref<const std::string&>());
    if (!decoded) {
      resolver.reject("malformed command call: the raw bytes are not base64");
      return;
    }
    body = std::move(*decoded);
  } else if (auto args = msg.find("args"); args != msg.end()) {
    body = std::move(*args);
  }

  std::optional<Window> window;
  if (core_.has_window(label)) window.emplace(core_.shared_from_this(), label);
  Invoke call{command, std::move(body), std::move(window), page, resolver, (*grant)->scope};
  dispatch(call);
}

void Bridge::dispatch(Invoke& call) {
  // A copy of the reply handle: the call's own may be moved away by whoever takes the call.
  const InvokeResolver resolver = call.resolver;
  const std::string command = call.command;
  constexpr std::string_view PLUGIN = "plugin:";
  if (command.compare(0, PLUGIN.size(), PLUGIN) == 0) {
    const size_t bar = command.find('|', PLUGIN.size());
    if (bar != std::string::npos) {
      const std::string module = command.substr(PLUGIN.size(), bar - PLUGIN.size());
      const std::string name = command.substr(bar + 1);
      const auto& config = core_.context().config;
      if (module == "event") {
        if (answer_event_command(call, name)) return;
      } else if (module == "window" && name == "title") {
        if (!call.window) {
          resolver.reject("current webview is not a WebviewWindow");
          return;
        }
        Result<std::string> title = core_.backend().title(call.window->label());
        if (title) {
          resolver.resolve(*title);
        } else {
          resolver.reject(title.error().text());
        }
        return;
      } else if (module == "app" && name == "name") {
        resolver.resolve(config.product_name);
        return;
      } else if (module == "app" && (name == "version" || name == "ulmora_version")) {
        resolver.resolve(config.version);
        return;
      } else if (Component* component = core_.component(module)) {
        if (component->on_invoke(core_.handle(), call)) return;
      }
    }
  } else if (const InvokeHandler& handler = core_.invoke_handler(); handler) {
    if (handler(call)) return;
  }
  resolver.reject("Command " + command + " not found");
}

bool Bridge::answer_event_command(Invoke& call, std::string_view name) {
  const InvokeResolver& resolver = call.resolver;
  const std::string label = call.window ? call.window->label() : std::string();
  const auto* args = std::get_if<nlohmann::json>(&call.body);
  auto fail = [&](std::string_view key, std::string detail) {
    resolver.reject(invalid_args_text(call.command, key, detail));
    return true;
  };
  auto text_arg = [&](std::string_view key) -> std::optional<std::string> {
    if (!args || !args->is_object()) return std::nullopt;
    auto it = args->find(key);
    if (it == args->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id_arg = [&](std::string_view key) -> std::optional<uint64_t> {
    if (!args || !args->is_object()) return std::nullopt;
    auto it = args->find(key);
    if (it == args->end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<uint64_t>();
  };
  auto payload_arg = [&]() -> nlohmann::json {
    if (!args || !args->is_object()) return nullptr;
    auto it = args->find("payload");
    return it == args->end() ? nlohmann::json(nullptr) : *it;
  };

  if (name == "listen") {
    auto event = text_arg("event");
    if (!event) return fail("event", "expected the event name as a string");
    auto handler = id_arg("handler");
    if (!handler) return fail("handler", "expected the handler id as an unsigned integer");
    if (label.empty()) {
      resolver.reject("current webview is not a WebviewWindow");
      return true;
    }
    handlers_[label][*event].insert(*handler);
    resolver.resolve(*handler);
    return true;
  }
  if (name == "unlisten") {
    auto event = text_arg("event");
    if (!event) return fail("event", "expected the event name as a string");
    auto handler = id_arg("eventId");
    if (!handler) return fail("eventId", "expected the handler id as an unsigned integer");
    auto page = handlers_.find(label);
    if (page != handlers_.end()) {
      auto it = page->second.find(*event);
      if (it != page->second.end()) {
        it->second.erase(*handler);
        if (it->second.empty()) page->second.erase(it);
      }
    }
    resolver.resolve(nullptr);
    return true;
  }
  if (name == "emit" || name == "emit_to") {
    std::optional<std::string> target;
    if (name == "emit_to") {
      target = text_arg("target");
      if (!target) return fail("target", "expected the window label as a string");
    }
    auto event = text_arg("event");
    if (!event) return fail("event", "expected the event name as a string");
    Status st = core_.emit(*event, payload_arg(), target ? &*target : nullptr);
    if (st) {
      resolver.resolve(nullptr);
    } else {
      resolver.reject(st.error().text());
    }
    return true;
  }
  return false;
}

void Bridge::page_reset(const std::string& label) {
  handlers_.erase(label);
}

void Bridge::emit_to_pages(const std::string& event, const nlohmann::json& payload,
                           const std::string* only_label) {
  for (const auto& [label, events] : handlers_) {
    if (only_label && label != *only_label) continue;
    auto it = events.find(event);
    if (it == events.end() || it->second.empty()) continue;
    nlohmann::json message = {
        {"kind", "event"}, {"event", event}, {"handlers", it->second}, {"payload", payload}};
    (void)core_.backend().send_to_page(label, to_text(message));
  }
}

}  // namespace velto::shell
