// What the main window's web view may load, what happens when a page reaches the top of the
// window, who may use the microphone, and the hand-off of outside addresses to the user's default
// application through BrowserHandoffGate.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/url.h"
#include "context/settings.h"
#include "lib/states.h"
#include "shell/app.h"
#include "shell/types.h"
#include "shell/window.h"

namespace velto::lib {

inline constexpr std::string_view STORAGE_PATH_PREFIX = "/storage/v1/";
inline constexpr std::array<std::string_view, 6> HANDOFF_SCHEMES = {"http", "https", "mailto",
                                                                    "tel",  "sms",   "slack"};
inline constexpr Duration HANDOFF_WINDOW = std::chrono::seconds(5);
inline constexpr size_t HANDOFF_LIMIT = 3;

inline constexpr std::string_view GATE_FULL_LINE =
    "too many pages handed to the browser at once; not opening another";
inline constexpr std::string_view NON_APP_PAGE_LINE =
    "non-app page at the top of the window; opening it in the browser";

// An https page on one of the allowed hosts.
bool is_app_page_url(const Url& url, const AllowedHosts& hosts);
// An https address under the storage path of the sign-in host (or of the storage host when set).
bool is_storage_url(const Url& url, const Settings& settings);
// The navigation rules that let an address load in the window (every frame).
bool navigation_allowed(const Url& target, const AllowedHosts& hosts, const Settings& settings);
// The prefix of the failure line of a page handed to the browser by navigation or page load.
std::string open_externally_failure(const Url& url);

// Opens the URL in the default application when its scheme may be handed off and the gate admits
// it (at most HANDOFF_LIMIT within HANDOFF_WINDOW). A failure to open prints the failure prefix
// followed by the opener's error. True when admitted, whether or not opening succeeded.
bool hand_to_browser(const shell::AppHandle& app, BrowserHandoffGate& gate, const Url& url,
                     std::string_view failure_prefix);

bool on_navigation(const shell::AppHandle& app, const AllowedHosts& hosts, BrowserHandoffGate& gate,
                   const Url& target);

// A page asked for a new window for an address that on_navigation allowed: an application page
// opens in the window that asked, anything else goes to the browser through the gate.
void on_new_window(const shell::AppHandle& app, const AllowedHosts& hosts, BrowserHandoffGate& gate,
                   shell::Window& webview, const Url& target);

// The page-load handler's own state.
struct PageLoadState {
  AllowedHosts hosts;
  Url start;
  std::shared_ptr<BrowserHandoffGate> gate;
  std::shared_ptr<PageLoadedFlag> page_loaded;
  std::atomic<bool> first_load_shown{false};
};

void on_page_load(PageLoadState& state, shell::Window& webview, const Url& url,
                  shell::PageLoadEvent event);

// `top`: the address of the page at the top of the window, none when it cannot be had.
shell::PermissionDecision on_media_permission(const AllowedHosts& hosts,
                                              const std::optional<Url>& top, shell::MediaKind kind);

}  // namespace velto::lib
