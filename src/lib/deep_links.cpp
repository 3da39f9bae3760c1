/*
 * Turns the system's open-URL payload into stored deep links. The payload is parsed strictly into
 * URLs and the main window is brought forward. Links that reparse to the velto scheme with an
 * accepted host are collected and replace the DeepLinkStash's content. register_deep_link_listener
 * attaches on_deep_link_urls to the shell's open-URL event through a listener holding the app
 * handle.
 */
#include "lib/deep_links.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "lib/main_window.h"
#include "shell/components/components.h"

namespace velto::lib {

std::optional<std::vector<Url>> parse_deep_link_payload(std::string_view payload) {
  // The JSON reader would pass over a leading byte-order mark and stop at a NUL, taking a
  // payload that is not the array alone.
  if (payload.starts_with("\xef\xbb\xbf") || payload.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // With exceptions turned off, bad JSON yields a discarded value instead of a throw.
  const nlohmann::json list = nlohmann::json::parse(payload, nullptr, false);
  if (list.is_discarded() || !list.is_array()) return std::nullopt;
  std::vector<Url> urls;
  urls.reserve(list.size());
  for (const nlohmann::json& element : list) {
    // One non-text or unparsable element rejects the whole payload, not just that element.
    if (!element.is_string()) return std::nullopt;
    Result<Url> url = Url::parse(element.get_ref<const std::string&>());
    if (!url) return std::nullopt;
    urls.push_back(std::move(*url));
  }
  return urls;
}

std::optional<std::string> next_accepted_deep_link(std::vector<Url>::const_iterator& next,
                                                   std::vector<Url>::const_iterator end) {
  for (; next != end; ++next) {
    // Serialising and parsing again means the test sees the same text that is returned and later
    // handed to the page.
    std::string text = next->href();
    Result<Url> again = Url::parse(text);
    if (!again || again->scheme() != DEEP_LINK_SCHEME || !again->has_host()) continue;
    const std::string_view host = again->hostname();
    if (std::find(DEEP_LINK_HOSTS.begin(), DEEP_LINK_HOSTS.end(), host) == DEEP_LINK_HOSTS.end()) {
      continue;
    }
    // next moves past the accepted URL before returning, so the caller's next call resumes at the
    // following one.
    ++next;
    return text;
  }
  return std::nullopt;
}

DeepLinkListener make_deep_link_listener(const shell::AppHandle& app) {
  return DeepLinkListener{app};
}

DeepLinkStash* deep_link_stash(const shell::AppHandle& app) {
  return app.try_state<DeepLinkStash>();
}

void on_deep_link_urls(const DeepLinkListener& listener, std::string_view payload) {
  const std::optional<std::vector<Url>> urls = parse_deep_link_payload(payload);
  if (!urls) return;
  // The window comes forward for any valid payload, even when none of its links is accepted.
  bring_main_window_to_front(listener.app);

  std::vector<std::string> accepted;
  auto next = urls->cbegin();
  while (std::optional<std::string> link = next_accepted_deep_link(next, urls->cend())) {
    accepted.push_back(std::move(*link));
  }
  // With no accepted link, the stash keeps its earlier content.
  if (accepted.empty()) return;

  DeepLinkStash* stash = deep_link_stash(listener.app);
  if (!stash) return;
  auto links = stash->links.lock();
  // A poisoned lock drops the accepted links without a word.
  if (links.poisoned()) return;
  *links = std::move(accepted);
}

void register_deep_link_listener(const shell::AppHandle& app) {
  // The lambda captures the listener by value, so it carries its own copy of the app handle.
  shell::on_open_url(app, [listener = make_deep_link_listener(app)](const std::string& payload) {
    on_deep_link_urls(listener, payload);
  });
}

}  // namespace velto::lib
