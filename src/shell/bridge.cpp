/*
 * Turns the page API's JSON messages into command calls and carries replies and events back to the
 * page. handle_page_message parses a message, counts the calls each document has waiting, and
 * wraps the reply in a resolver built by reply_to. handle_call then checks the name, the invoke
 * key, the grant and the body in that order before dispatch routes the call by module: the
 * application's invoke handler, the event commands, the built-in window and app tables, and last
 * the components. Each reply closure records the page generation it was made under, and page_reset
 * moves that generation on, so a reply for a replaced page is dropped. emit_to_pages sends an
 * event only to the document that registered listeners for it.
 */
#include "shell/bridge.h"

#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "base/base64.h"
#include "base/log.h"
#include "base/random.h"
#include "context/app_context.h"
#include "shell/app_core.h"
#include "shell/async_runtime.h"

namespace velto::shell {

namespace {

// The key is this many random bytes in hex; if random_hex fails the key is empty, and same_key
// then refuses every call, since it never matches an empty expected key.
constexpr size_t INVOKE_KEY_BYTES = 32;

// Compares without stopping at the first difference.
bool same_key(std::string_view given, std::string_view expected) {
  // A length mismatch returns at once, so only the key's length can show in timing, never where
  // the bytes differ.
  if (given.size() != expected.size() || expected.empty()) return false;
  // Each byte pair's XOR is ORed in: diff stays 0 only when all pairs are equal ('a' ^ 'a' is 0,
  // 'a' ^ 'b' is 3).
  unsigned char diff = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return diff == 0;
}

std::string to_text(const nlohmann::json& value) {
  // No indentation; invalid UTF-8 is replaced with U+FFFD instead of making dump throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A command key "plugin:<module>|<name>" names a module's command; any other key is an application
// command.
constexpr std::string_view PLUGIN_PREFIX = "plugin:";
// The module of the shell's event commands.
constexpr std::string_view EVENT_MODULE = "event";

constexpr std::string_view NOT_JSON = "malformed command call: the message is not valid JSON";

// Reads the top-level "id" of a message that does not parse, as far as the text goes: the last
// unsigned integer given for it before the fault, as a parse of the whole text would take it.
class IdReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Set while the last value given for a top-level "id" is an unsigned integer; any later value of
  // another kind for "id" clears it.
  std::optional<uint64_t> id;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  // at_id_ is read before value() clears it.
  bool number_unsigned(number_unsigned_t v) override {
    const bool is_id = at_id_;
    value();
    if (is_id) id = v;
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  // Depth 1 is inside the top-level object, so an "id" key in a nested object is ignored.
  bool key(string_t& name) override {
    at_id_ = depth_ == 1 && name == "id";
    return true;
  }
  // Returning false stops the parse at the fault, keeping whatever id was read before it.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Every value ends the pending key. For "id", a value that is not an unsigned integer drops the
  // earlier one: {"id":5,"id":"x" leaves no id, as a full parse keeps only the last duplicate.
  bool value() {
    if (at_id_) id.reset();
    at_id_ = false;
    return true;
  }
  // An object or array given for "id" also clears it before going one level deeper.
  bool open() {
    value();
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  size_t depth_ = 0;
  bool at_id_ = false;
};

}  // namespace

PageMessage parse_page_message(std::string_view text) {
  PageMessage out;
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
  if (msg.is_discarded()) {
    IdReader reader;
    (void)nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
    out.id = reader.id;
    out.error = std::string(NOT_JSON);
    return out;
  }
  // Valid JSON that is not an object gives no id, and handle_page_message drops the message.
  if (!msg.is_object()) return out;
  // Only an unsigned integer counts: -1 or 7.5 leave the id empty.
  if (auto id = msg.find("id"); id != msg.end() && id->is_number_unsigned()) {
    out.id = id->get<uint64_t>();
  }
  if (auto cmd = msg.find("cmd"); cmd != msg.end() && cmd->is_string()) {
    out.command = cmd->get<std::string>();
  }
  if (auto key = msg.find("key"); key != msg.end() && key->is_string()) {
    out.invoke_key = key->get<std::string>();
  }
  // "bytes" wins over "args". A non-string or undecodable value sets body_error, which handle_call
  // reports only after the key and grant checks pass.
  if (auto bytes = msg.find("bytes"); bytes != msg.end()) {
    std::optional<std::vector<uint8_t>> decoded;
    if (bytes->is_string()) decoded = decode_base64(bytes->get_ref<const std::string&>());
    if (decoded) {
      out.body = std::move(*decoded);
    } else {
      out.body_error = "malformed command call: the raw bytes are not base64";
    }
  } else if (auto args = msg.find("args"); args != msg.end()) {
    out.body = std::move(*args);
  }
  return out;
}

// "plugin:fs|read" gives {"fs", "read"}; "plugin:fs" with no bar falls through and is an
// application command named "plugin:fs".
CommandName split_command_key(std::string_view key) {
  if (key.substr(0, PLUGIN_PREFIX.size()) == PLUGIN_PREFIX) {
    const size_t bar = key.find('|', PLUGIN_PREFIX.size());
    if (bar != std::string_view::npos) {
      return {std::string(key.substr(PLUGIN_PREFIX.size(), bar - PLUGIN_PREFIX.size())),
              std::string(key.substr(bar + 1))};
    }
  }
  return {std::string(APP_MODULE), std::string(key)};
}

// The constructor fills core_modules_ with the window and app tables that dispatch looks up by
// module name.
Bridge::Bridge(AppCore& core)
    : core_(core), invoke_key_(random_hex(INVOKE_KEY_BYTES).value_or("")) {
  core_modules_.emplace("window", window_commands());
  core_modules_.emplace("app", app_commands());
}

// Zero for an unknown window or for a document with nothing waiting, since deliver_reply erases an
// entry when it reaches zero.
size_t Bridge::waiting_calls(const std::string& label, const std::string& document) const {
  std::shared_ptr<WindowRecord> window = core_.window_record(label);
  if (!window) return 0;
  auto it = window->page.waiting.find(document);
  return it == window->page.waiting.end() ? 0 : it->second;
}

void Bridge::deliver_reply(WindowRecord& window, uint64_t generation, const std::string& document,
                           uint64_t id, const std::string& text, bool counted) {
  std::map<std::string, size_t>& waiting = window.page.waiting;
  // Only calls that were counted in handle_page_message release a count; calls rejected before
  // counting pass false.
  if (counted) {
    if (auto it = waiting.find(document); it != waiting.end() && --it->second == 0) {
      waiting.erase(it);
    }
  }
  // The document that made the call is gone: its reply must not reach whatever came next.
  if (window.page.generation != generation || !window.native) return;
  (void)window.native->send_reply(document, id, text);
}

InvokeResolver::ReplyFn Bridge::reply_to(WindowRecord& window, const CallingPage& page, uint64_t id,
                                         bool counted) {
  // Weak references: a pending reply keeps neither the core nor the window alive.
  std::weak_ptr<AppCore> weak_core = core_.weak_from_this();
  std::weak_ptr<WindowRecord> weak_window = window.weak_from_this();
  return [weak_core, weak_window, document = page.document, generation = window.page.generation, id,
          counted](bool ok, std::string body) {
    std::shared_ptr<AppCore> core = weak_core.lock();
    if (!core) return;
    std::string text;
    if (ok) {
      // A successful body is spliced in as raw text, so it must already be JSON; an error text
      // goes through to_text and is escaped.
      text =
          R"({"kind":"reply","id":)" + std::to_string(id) + R"(,"ok":true,"payload":)" + body + "}";
    } else {
      text = to_text({{"kind", "reply"}, {"id", id}, {"ok", false}, {"error", body}});
    }
    auto deliver = [weak_window, generation, document, id, text, counted] {
      // A window that has gone takes no reply, and keeps no count.
      if (std::shared_ptr<WindowRecord> window = weak_window.lock()) {
        deliver_reply(*window, generation, document, id, text, counted);
      }
    };
    // Inline on the main thread while the loop runs; from any other thread the delivery is posted
    // to the main thread.
    if (core->backend().is_main_thread() && !core->loop_finished()) {
      deliver();
      return;
    }
    (void)core->post(std::move(deliver));
  };
}

std::optional<uint64_t> Bridge::handle_page_message(WindowRecord& window, const CallingPage& page,
                                                    const std::string& message) {
  PageMessage msg = parse_page_message(message);
  if (!msg.id) {
    // Without an id there is no promise to answer.
    print_stderr("command bridge: dropped a malformed message from window `" + window.label() +
                 "`");
    return std::nullopt;
  }
  const uint64_t id = *msg.id;
  // A parse error is rejected uncounted, so it never takes a waiting slot.
  if (msg.error) {
    InvokeResolver(reply_to(window, page, id, false)).reject(*msg.error);
    return id;
  }
  // operator[] starts a new document's count at zero.
  size_t& waiting = window.page.waiting[page.document];
  // Over the bound the call is rejected uncounted, so the count stays at the limit until earlier
  // replies come back.
  if (waiting >= MAX_WAITING_CALLS) {
    InvokeResolver(reply_to(window, page, id, false))
        .reject("Command " + msg.command +
                " was not run: too many calls of this page wait for a "
                "reply");
    return id;
  }
  // Left again by the call's one reply, whenever and from wherever it comes.
  ++waiting;
  InvokeResolver resolver(reply_to(window, page, id, true));
  handle_call(window, page, std::move(msg), std::move(resolver));
  return id;
}

void Bridge::handle_call(WindowRecord& window, const CallingPage& page, PageMessage msg,
                         InvokeResolver resolver) {
  if (msg.command.empty()) {
    resolver.reject("malformed command call: no command name");
    return;
  }
  // A missing key and a wrong key get the same text.
  if (!msg.invoke_key || !same_key(*msg.invoke_key, invoke_key_)) {
    resolver.reject("Command " + msg.command + " not allowed by ACL");
    return;
  }

  CommandCaller caller;
  caller.window_label = window.label();
  caller.local_page = page.local;
  // Points into page, which outlives the authorize_command call that reads it.
  caller.page_url = page.url ? &*page.url : nullptr;
  Result<const CommandGrant*> grant = authorize_command(core_.context(), msg.command, caller);
  if (!grant) {
    resolver.reject(grant.error().text());
    return;
  }
  if (msg.body_error) {
    resolver.reject(*msg.body_error);
    return;
  }

  CommandName name = split_command_key(msg.command);
  std::optional<Window> handle;
  // Only a registered window gets a handle; without one, listen rejects the call.
  if (window.registered) handle.emplace(core_.shared_from_this(), window.label());
  // The grant lives in the context, which the call keeps alive as long as it holds the grant.
  std::shared_ptr<const CommandGrant> admitted(core_.context_ptr(), *grant);
  Invoke call{std::move(name.module),   std::move(name.name), std::move(msg.body),
              core_.shared_from_this(), std::move(handle),    page,
              std::move(resolver),      std::move(admitted)};
  dispatch(call, window);
}

void Bridge::dispatch(Invoke& call, WindowRecord& window) {
  // A copy of the reply handle: the call itself may be moved to a worker by its command.
  const InvokeResolver resolver = call.resolver;
  const std::string key = call.key();
  // A handler that returns false falls through to the not-found rejection.
  if (call.module == APP_MODULE) {
    if (const InvokeHandler& handler = core_.invoke_handler(); handler && handler(call)) return;
  } else if (call.module == EVENT_MODULE) {
    if (dispatch_command(event_commands(window), call)) return;
  } else if (auto module = core_modules_.find(call.module); module != core_modules_.end()) {
    if (dispatch_command(module->second, call)) return;
  } else if (Component* component = core_.component(call.module)) {
    if (dispatch_command(component->commands(), call)) return;
  }
  resolver.reject("Command " + key + " not found");
}

CommandTable Bridge::window_commands() {
  return {{"title", RunsOn::MainThread, [](Invoke& call) {
             Result<Window> window = calling_window(call);
             if (!window) return call.resolver.reject(window.error().text());
             Result<std::string> title = window->title();
             if (!title) return call.resolver.reject(title.error().text());
             call.resolver.resolve(*title);
           }}};
}

CommandTable Bridge::app_commands() {
  // Shared by "version" and "ulmora_version", which both answer the configured version.
  auto version = [this](Invoke& call) { call.resolver.resolve(core_.context().config.version); };
  return {
      {"name", RunsOn::MainThread,
       [this](Invoke& call) { call.resolver.resolve(core_.context().config.product_name); }},
      {"version", RunsOn::MainThread, version},
      {"ulmora_version", RunsOn::MainThread, version},
  };
}

namespace {

// The event commands' argument readers, with the shell's argument errors.
const nlohmann::json* event_arg(const Invoke& call, std::string_view key) {
  // The body holds JSON only when sent as "args"; a "bytes" body makes every argument read fail.
  const auto* args = std::get_if<nlohmann::json>(&call.body);
  if (!args || !args->is_object()) return nullptr;
  auto it = args->find(key);
  return it == args->end() ? nullptr : &*it;
}

std::optional<std::string> text_arg(const Invoke& call, std::string_view key) {
  const nlohmann::json* value = event_arg(call, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<uint64_t> id_arg(const Invoke& call, std::string_view key) {
  const nlohmann::json* value = event_arg(call, key);
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  return value->get<uint64_t>();
}

void reject_arg(const Invoke& call, std::string_view key, std::string_view detail) {
  call.resolver.reject(invalid_args_text(call.key(), key, detail));
}

constexpr std::string_view EVENT_NAME_DETAIL = "expected the event name as a string";

// A listen or unlisten call's event name and handler id (given as `id_key`); none once the call
// has been rejected for a missing one.
std::optional<std::pair<std::string, uint64_t>> listener_args(const Invoke& call,
                                                              std::string_view id_key) {
  // The event name is checked first, so a call missing both is rejected for "event" alone.
  auto event = text_arg(call, "event");
  if (!event) {
    reject_arg(call, "event", EVENT_NAME_DETAIL);
    return std::nullopt;
  }
  auto handler = id_arg(call, id_key);
  if (!handler) {
    reject_arg(call, id_key, "expected the handler id as an unsigned integer");
    return std::nullopt;
  }
  return std::pair{std::move(*event), *handler};
}

}  // namespace

CommandTable Bridge::event_commands(WindowRecord& window) {
  auto emit = [this](Invoke& call, bool to_one_window) {
    std::optional<std::string> target;
    if (to_one_window) {
      target = text_arg(call, "target");
      if (!target) return reject_arg(call, "target", "expected the window label as a string");
    }
    auto event = text_arg(call, "event");
    if (!event) return reject_arg(call, "event", EVENT_NAME_DETAIL);
    const nlohmann::json* payload = event_arg(call, "payload");
    // A missing payload is sent as null.
    Status st = core_.emit(*event, payload ? *payload : nlohmann::json(nullptr), std::move(target));
    if (!st) return call.resolver.reject(st.error().text());
    call.resolver.resolve(nullptr);
  };
  // Every event command runs on the main thread, within the dispatch of its call.
  PageState& page = window.page;
  return {
      {"listen", RunsOn::MainThread,
       [&page](Invoke& call) {
         auto listener = listener_args(call, "handler");
         if (!listener) return;
         if (!call.window) return call.resolver.reject("current webview is not a WebviewWindow");
         // The first listen from a new document drops every listener of the earlier one.
         if (page.listening != call.page.document) {
           page.listening = call.page.document;
           page.listeners.clear();
         }
         page.listeners[listener->first].insert(listener->second);
         call.resolver.resolve(listener->second);
       }},
      {"unlisten", RunsOn::MainThread,
       [&page](Invoke& call) {
         auto listener = listener_args(call, "eventId");
         if (!listener) return;
         // An unlisten from another document, or without a window, still resolves but changes
         // nothing.
         if (call.window && page.listening == call.page.document) {
           auto it = page.listeners.find(listener->first);
           if (it != page.listeners.end()) {
             it->second.erase(listener->second);
             if (it->second.empty()) page.listeners.erase(it);
           }
         }
         call.resolver.resolve(nullptr);
       }},
      {"emit", RunsOn::MainThread, [emit](Invoke& call) { emit(call, false); }},
      {"emit_to", RunsOn::MainThread, [emit](Invoke& call) { emit(call, true); }},
  };
}

void Bridge::page_reset(WindowRecord& window) {
  // generations_ counts across all windows, so each reset gives a value never used before, and
  // replies made earlier are dropped.
  window.page.generation = ++generations_;
  window.page.listening.clear();
  window.page.listeners.clear();
}

void Bridge::emit_to_pages(const std::string& event, const nlohmann::json& payload,
                           const std::optional<std::string>& only_label) {
  for (const std::shared_ptr<WindowRecord>& window : core_.window_records()) {
    if (only_label && window->label() != *only_label) continue;
    const PageState& page = window->page;
    auto it = page.listeners.find(event);
    // Windows without a listener for the event, or without a native window, are skipped.
    if (it == page.listeners.end() || it->second.empty() || !window->native) continue;
    nlohmann::json message = {
        {"kind", "event"}, {"event", event}, {"handlers", it->second}, {"payload", payload}};
    (void)window->native->send_to_page(page.listening, to_text(message));
  }
}

}  // namespace velto::shell
