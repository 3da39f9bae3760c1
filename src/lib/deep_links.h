// Deep links: the links the system opens the application with arrive as the event
// "deep-link://new-url"; the main window comes forward, and the links the hosted application
// handles (scheme "velto", host "auth" or "open") wait in DeepLinkStash until the page takes them
// with take_pending_deep_links.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "lib/states.h"
#include "shell/app.h"

namespace velto::lib {

inline constexpr std::string_view DEEP_LINK_SCHEME = "velto";
inline constexpr std::array<std::string_view, 2> DEEP_LINK_HOSTS = {"auth", "open"};

// The event's payload: a JSON array of texts, each an absolute URL, with nothing else around it
// but white space. None when anything about it is wrong.
std::optional<std::vector<Url>> parse_deep_link_payload(std::string_view payload);

// The next accepted link's text, moving `next` past it; none when the URLs are used up. A URL is
// accepted when, serialised and parsed again, its scheme is "velto" and its host is exactly
// "auth" or "open"; the accepted text is its serialisation.
std::optional<std::string> next_accepted_deep_link(std::vector<Url>::const_iterator& next,
                                                   std::vector<Url>::const_iterator end);

// The listener's state: the application handle.
struct DeepLinkListener {
  shell::AppHandle app;
};
DeepLinkListener make_deep_link_listener(const shell::AppHandle& app);

// The registered stash; null when it was never registered.
DeepLinkStash* deep_link_stash(const shell::AppHandle& app);

// One "deep-link://new-url" event: an invalid payload is ignored without a word; otherwise the
// main window comes forward and the accepted links, if any, replace the stash's content.
void on_deep_link_urls(const DeepLinkListener& listener, std::string_view payload);

// Registers on_deep_link_urls for the deep-link component's event (the last step of setup).
void register_deep_link_listener(const shell::AppHandle& app);

}  // namespace velto::lib
