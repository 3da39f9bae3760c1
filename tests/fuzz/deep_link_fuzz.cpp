// Fuzzes the intake of deep links. The first input byte picks the form: even, the rest is the
// payload of the "deep-link://new-url" event as the listener reads it; odd, the rest is the list
// of addresses the system opens the program with, one a line, handed to the application on the
// headless backend.
//
// What every input must satisfy: a taken link is printable ASCII, the URL parser's own
// serialisation of itself, of the scheme "velto" with the host "auth" or "open" (read from the
// text itself, past any user name and port); links keep their order; a plain link
// ("velto://open/inbox") is always taken as it is, and nothing of another scheme ever is; the
// links waiting for the page are replaced only when links were taken, never lost to an input
// that brings none; the window comes forward for every readable payload and only then.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "context/app_context.h"
#include "fuzz_check.h"
#include "lib/deep_links.h"
#include "lib/states.h"
#include "shell/components/components.h"
#include "shell/headless/headless_harness.h"

namespace {

using velto::Url;
using velto::shell::HeadlessHarness;
using Links = std::vector<std::string>;
using velto::fuzz::fail;

const Links EARLIER = {"velto://open/earlier"};

HeadlessHarness& app() {
  static HeadlessHarness* h = [] {
    auto context = velto::make_app_context(velto::embedded_web_assets());
    if (!context) fail("no application context: " + context.error().text());
    auto* out = new HeadlessHarness(std::make_shared<const velto::AppContext>(std::move(*context)));
    velto::shell::Builder builder;
    builder.add_component(velto::shell::make_deep_link_component());
    builder.setup([](velto::shell::AppHandle app) -> velto::Status {
      app.manage(velto::lib::DeepLinkStash{});
      velto::shell::WindowSpec spec;
      spec.label = "main";
      spec.url = *Url::parse("https://app.velto.example/");
      spec.title = "Velto";
      if (auto built = app.build_webview_window(spec); !built) return built.error();
      velto::lib::register_deep_link_listener(app);
      return {};
    });
    if (!out->build(std::move(builder))) fail("the application was not built");
    out->start();
    if (out->loop_ended()) fail("setup failed: " + out->setup_error().value_or(""));
    return out;
  }();
  return *h;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// "velto://auth" or "velto://open", then only path segments of letters, digits, "-" and "_".
bool plain_link(std::string_view text) {
  if (!starts_with(text, "velto://auth") && !starts_with(text, "velto://open")) return false;
  if (text.size() > 12 && text[12] != '/') return false;
  for (char c : text.substr(12)) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (!word && c != '/') return false;
  }
  return true;
}

// An address the program is opened with for its own scheme (the scheme without letter case).
bool own_scheme(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon != 5) return false;
  for (size_t i = 0; i < 5; ++i) {
    if ((text[i] | 0x20) != "velto"[i]) return false;
  }
  return true;
}

void check_link(const std::string& link) {
  for (unsigned char c : link) {
    if (c <= 0x20 || c >= 0x7f) fail("a taken link holds a space or control character");
  }
  if (!starts_with(link, "velto://")) fail("a taken link of another scheme: " + link);
  std::string_view host = std::string_view(link).substr(8);
  host = host.substr(0, host.find_first_of("/?#"));
  if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    if (host.find_first_not_of("0123456789", colon + 1) != std::string_view::npos) {
      fail("a taken link with a port that is not a number: " + link);
    }
    host = host.substr(0, colon);
  }
  if (host != "auth" && host != "open") fail("a taken link of another host: " + link);
  auto again = Url::parse(link);
  if (!again || again->href() != link) fail("a taken link is not its own serialisation: " + link);
}

// The links taken from a readable payload's addresses: in order; plain links always, other
// schemes never.
void check_taken(const std::vector<Url>& urls, const Links& taken) {
  size_t next = 0;
  for (const Url& url : urls) {
    const std::string href = url.href();
    const bool is_next = next < taken.size() && taken[next] == href;
    if (plain_link(href) && !is_next) fail("a plain link was not taken: " + href);
    if (is_next) ++next;
  }
  if (next != taken.size()) fail("taken links that are not the payload's, in its order");
  for (const std::string& link : taken) check_link(link);
}

std::optional<Links> stash(HeadlessHarness& h) {
  return *h.app().try_state<velto::lib::DeepLinkStash>()->links.lock();
}

bool came_forward(HeadlessHarness& h) {
  return !h.backend().messages("show").empty() && !h.backend().messages("set_focus").empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input = velto::fuzz::start("deep_link", data, size);
  HeadlessHarness& h = app();
  *h.app().try_state<velto::lib::DeepLinkStash>()->links.lock() = EARLIER;
  h.backend().clear_messages();
  const std::string_view rest = input.substr(1);

  if (data[0] % 2 == 0) {
    const auto urls = velto::lib::parse_deep_link_payload(rest);
    Links taken;
    if (urls) {
      auto next = urls->cbegin();
      while (auto link = velto::lib::next_accepted_deep_link(next, urls->cend())) {
        taken.push_back(*link);
      }
      check_taken(*urls, taken);
    }
    velto::lib::on_deep_link_urls(velto::lib::make_deep_link_listener(h.app()), rest);
    h.pump();
    if (came_forward(h) != urls.has_value()) fail("the window came forward for an unread payload");
    if (stash(h) != (taken.empty() ? EARLIER : taken)) fail("the waiting links are not the taken");
    return 0;
  }

  Links lines;
  for (size_t from = 0; from <= rest.size();) {
    size_t end = rest.find('\n', from);
    if (end == std::string_view::npos) end = rest.size();
    lines.emplace_back(rest.substr(from, end - from));
    from = end + 1;
  }
  h.open_urls(lines);
  h.pump();
  const std::optional<Links> waiting = stash(h);
  if (!waiting) fail("the waiting links were dropped");
  if (*waiting == EARLIER) {
    // A batch is read whole: one address of the scheme that is no URL drops it all.
    Links own;
    bool readable = true, any_plain = false;
    for (const std::string& line : lines) {
      if (!own_scheme(line)) continue;
      own.push_back(line);
      readable = readable && Url::parse(line).ok();
      any_plain = any_plain || plain_link(line);
    }
    if (readable && any_plain && own != EARLIER) fail("plain links were not taken");
    return 0;
  }
  if (!came_forward(h)) fail("links were taken but the window did not come forward");
  if (waiting->size() > lines.size()) fail("more links taken than given");
  for (const std::string& link : *waiting) check_link(link);
  bool all_plain = true;
  for (const std::string& line : lines) all_plain = all_plain && plain_link(line);
  if (all_plain && *waiting != lines) fail("plain links were not taken as they are");
  return 0;
}
