// Fuzzes the command bridge as a page talks to it: one message, read by the bridge's message
// parser and answered by the application's commands, the shell core's and the components' that
// the permission manifest grants to pages, on the headless backend. The first input byte picks
// the calling page: the hosted application, a local page, a page of another origin, the
// application host on another port, or the application host over plain http. The rest is the
// message; the text "@key@" in it stands for the launch's invoke key.
//
// What every message must satisfy: a message with an id gets exactly one reply and one without
// gets none; a call without the invoke key is refused as not allowed; a page other than the hosted
// application and the local pages is never answered with success; a refused call changes nothing
// the user sees (window title, dock badge, notifications, dialogs, opened addresses, waiting deep
// links); an address handed to the desktop is an http(s) URL exactly as the URL parser writes it;
// the program keeps running. The parser alone: raw bytes read from Base64 are the bytes that
// encode back to the text sent.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/url.h"
#include "context/app_context.h"
#include "fuzz_check.h"
#include "lib/commands.h"
#include "lib/deep_links.h"
#include "lib/setup.h"
#include "lib/states.h"
#include "shell/bridge.h"
#include "shell/components/components.h"
#include "shell/headless/headless_harness.h"
#include "updater/state.h"

namespace {

using velto::Url;
using velto::fuzz::fail;
using velto::shell::CallingPage;
using velto::shell::HeadlessHarness;

Url parse(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) fail("a fixed address does not parse: " + std::string(text));
  return *url;
}

struct Fixture {
  std::shared_ptr<const velto::AppContext> context;
  std::unique_ptr<HeadlessHarness> h;
  Url start;
  std::string host;
  size_t runs = 0;
};

void build_app(Fixture& f) {
  f.h = std::make_unique<HeadlessHarness>(f.context);
  velto::shell::Builder builder;
  builder.add_component(velto::shell::make_deep_link_component());
  builder.add_component(velto::shell::make_dialog_component());
  builder.add_component(velto::shell::make_opener_component());
  builder.add_component(velto::shell::make_notification_component());
  builder.invoke_handler(velto::lib::invoke_handler);
  builder.setup([start = f.start, host = f.host](velto::shell::AppHandle app) -> velto::Status {
    app.manage(velto::lib::make_allowed_hosts(host, start));
    app.manage(velto::lib::DeepLinkStash{});
    auto check = app.create_menu_item("check-for-updates", "Check for Updates…", true, {});
    auto restart = app.create_menu_item("restart-to-update", "Restart to Update", false, {});
    if (!check || !restart) return velto::err("no update menu items");
    app.manage_shared(std::make_shared<velto::updater::UpdaterState>(*check, *restart));
    velto::shell::WindowSpec spec;
    spec.label = "main";
    spec.url = start;
    spec.title = "Velto";
    if (auto built = app.build_webview_window(spec); !built) return built.error();
    velto::lib::register_deep_link_listener(app);
    return {};
  });
  if (!f.h->build(std::move(builder))) fail("the application was not built");
  f.h->start();
  if (f.h->loop_ended()) fail("setup failed: " + f.h->setup_error().value_or(""));
}

// The application of the test. It is built again now and then, so that what the headless
// backend records (every notification, every opened address) stays small.
Fixture& app() {
  static Fixture* f = [] {
    // The bridge's lines about dropped messages would drown libFuzzer's own.
    velto::set_log_sink([](std::string_view) {});
    auto context = velto::make_app_context(velto::embedded_web_assets());
    if (!context) fail("no application context: " + context.error().text());
    auto* out = new Fixture;
    out->context = std::make_shared<const velto::AppContext>(std::move(*context));
    out->start = parse(out->context->settings.prod_url);
    out->host = out->context->settings.app_host;
    return out;
  }();
  if (f->runs++ % 1000 == 0) {
    if (f->h) f->h->exit();
    build_app(*f);
  }
  return *f;
}

// What the user sees of the application.
struct Seen {
  std::string title;
  std::optional<int64_t> badge;
  size_t notifications = 0;
  size_t dialogs = 0;
  size_t opened = 0;
  int relaunches = 0;
  std::optional<std::vector<std::string>> links;
  bool operator==(const Seen&) const = default;
};

Seen seen(HeadlessHarness& h) {
  Seen s;
  s.title = h.backend().window("main")->title;
  s.badge = h.backend().dock_badge();
  s.notifications = h.backend().notifications().size();
  s.dialogs = h.backend().dialogs().size();
  s.opened = h.backend().opened_urls().size();
  s.relaunches = h.backend().relaunches();
  if (auto* stash = h.app().try_state<velto::lib::DeepLinkStash>()) s.links = *stash->links.lock();
  return s;
}

std::string base64(const std::vector<uint8_t>& bytes) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= bytes[i + 2];
    out += ALPHABET[group >> 18];
    out += ALPHABET[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? ALPHABET[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? ALPHABET[group & 63] : '=';
  }
  return out;
}

// Raw bytes are exactly the bytes of the Base64 text: every group but a padded last one encodes
// back to itself, and the count matches the padding.
void check_bytes(const nlohmann::json& sent, const std::vector<uint8_t>& bytes) {
  if (!sent.is_string()) fail("raw bytes read from something other than a text");
  const std::string& text = sent.get_ref<const std::string&>();
  const size_t pad = text.size() - text.find_last_not_of('=') - 1;
  if (text.size() % 4 != 0 || bytes.size() != text.size() / 4 * 3 - (text.empty() ? 0 : pad)) {
    fail("raw bytes of the wrong length");
  }
  const std::string again = base64(bytes);
  const size_t whole = pad == 0 ? text.size() : text.size() - 4;
  if (again.compare(0, whole, text, 0, whole) != 0) fail("raw bytes that encode to another text");
}

// The address exactly as the URL parser writes it, and one a web browser opens.
void check_opened(const std::string& opened) {
  for (unsigned char c : opened) {
    if (c <= 0x20 || c >= 0x7f) fail("an opened address holds a space or control character");
  }
  auto url = Url::parse(opened);
  if (!url || url->href() != opened) fail("an opened address is not a serialised URL: " + opened);
  if (url->scheme() != "https" && url->scheme() != "http") fail("opened a non-web address");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input = velto::fuzz::start("bridge", data, size);
  Fixture& f = app();
  HeadlessHarness& h = *f.h;
  const Url& start = f.start;
  const std::string& host = f.host;

  // A fresh document each time: no handlers or replies of earlier inputs.
  h.load_page("main", start);
  h.pump();
  h.backend().window("main")->sent_to_page.clear();
  if (auto* stash = h.app().try_state<velto::lib::DeepLinkStash>()) {
    *stash->links.lock() = std::vector<std::string>{"velto://open/earlier"};
  }

  CallingPage page;
  bool may_succeed = true;
  switch (data[0] % 5) {
    case 0:
      page = HeadlessHarness::remote_page(start);
      break;
    case 1:
      page = HeadlessHarness::local_page();
      break;
    case 2:
      page = HeadlessHarness::remote_page(parse("https://evil.example/dashboard"));
      may_succeed = false;
      break;
    case 3:
      page = HeadlessHarness::remote_page(parse("https://" + host + ":8443/dashboard"));
      may_succeed = false;
      break;
    default:
      page = HeadlessHarness::remote_page(parse("http://" + host + "/dashboard"));
      may_succeed = false;
      break;
  }
  std::string message(input.substr(1));
  for (size_t at = message.find("@key@"); at != std::string::npos;
       at = message.find("@key@", at + h.invoke_key().size())) {
    message.replace(at, 5, h.invoke_key());
  }

  const velto::shell::PageMessage parsed = velto::shell::parse_page_message(message);
  if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&parsed.body)) {
    const nlohmann::json sent = nlohmann::json::parse(message, nullptr, false);
    check_bytes(sent.at("bytes"), *bytes);
  }

  const Seen before = seen(h);
  const size_t opened_before = before.opened;
  h.send_page_message("main", page, message);
  h.pump();

  auto* window = h.backend().window("main");
  if (!parsed.id) {
    if (!window->sent_to_page.empty()) fail("a message without an id was answered");
  } else {
    h.pump_until([&] { return !h.replies("main", *parsed.id).empty(); }, std::chrono::seconds(10));
    h.pump();
    const auto replies = h.replies("main", *parsed.id);
    if (replies.size() != 1) {
      fail("a call got " + std::to_string(replies.size()) +
           " replies: " + (window->sent_to_page.empty() ? "" : window->sent_to_page.front()));
    }
    const auto& reply = replies.front();
    if (!parsed.command.empty() && parsed.invoke_key != h.invoke_key() &&
        (reply.ok || reply.error != "Command " + parsed.command + " not allowed by ACL")) {
      fail("a call without the invoke key was not refused as not allowed");
    }
    if (reply.ok && !may_succeed) fail("a page of another origin got an answer");
    if (!reply.ok && reply.error.empty()) fail("a refusal without a reason");
    if (!reply.ok && seen(h) != before) fail("a refused call changed what the user sees");
  }
  if (h.loop_ended()) fail("the program ended");
  const auto opened = h.backend().opened_urls();
  for (size_t i = opened_before; i < opened.size(); ++i) check_opened(opened[i]);
  h.backend().clear_messages();
  return 0;
}
