// The launch threads that make sure a launch ends with something visible: the show fallback, the
// launch watchdog and the offline check at launch, the recovery loop that the last two end in,
// the offline page.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "base/url.h"
#include "lib/reachability.h"
#include "lib/states.h"
#include "shell/app.h"
#include "shell/window.h"

namespace velto::lib {

inline constexpr Duration SHOW_FALLBACK_DELAY = std::chrono::milliseconds(1500);
inline constexpr Duration WATCHDOG_STEP = std::chrono::seconds(20);
inline constexpr Duration OFFLINE_RECHECK_DELAY = std::chrono::seconds(5);
inline constexpr Duration RECOVERY_INTERVAL = std::chrono::seconds(3);
inline constexpr int RECOVERY_SETTLE_WAITS = 4;
// When the page at the top of the window is gone, the app is loaded again at most this often
// within the window, so a page that goes at every load does not keep the window reloading.
inline constexpr size_t PAGE_RELOAD_LIMIT = 3;
inline constexpr Duration PAGE_RELOAD_WINDOW = std::chrono::seconds(60);

// The offline page on the shell's local asset scheme.
std::string offline_page_url();

// Posts the navigation of the window's web view; fails only once the event loop has ended.
Status navigate_main_webview(const shell::Window& window, const Url& url);
// Navigates to the offline page, titles the window "Velto" and shows it.
void show_offline_page(const shell::Window& window);
// The page that says the page at the top stopped working, on the shell's local asset scheme.
std::string stopped_page_url();
// Navigates to that page, titles the window "Velto" and shows it; its button, and reloading it,
// bring the start address back.
void show_stopped_page(const shell::Window& window);

// Thread bodies started by setup.
void show_main_window_if_hidden(shell::AppHandle app);
void launch_watchdog(shell::AppHandle app, Url start, std::shared_ptr<PageLoadedFlag> page_loaded);
void offline_check_at_launch(shell::AppHandle app, Url start,
                             std::shared_ptr<PageLoadedFlag> page_loaded);
// offline_check_at_launch with the resolver its two probes use.
void offline_check_at_launch(shell::AppHandle app, Url start,
                             std::shared_ptr<PageLoadedFlag> page_loaded, Resolver resolver);
// Probes the host every RECOVERY_INTERVAL and tries the start page when it answers; returns only
// at a check that finds a page loaded.
void recovery_loop(const shell::Window& window, const Url& start,
                   const PageLoadedFlag& page_loaded);

// The main web view's recovery from a page that is gone (main thread only).
struct PageRecovery {
  Url start;
  std::deque<TimePoint> reloads;  // the reloads of the last PAGE_RELOAD_WINDOW
};
// The page at the top of the window is gone (its content process ended, or its load failed
// after it was committed): one line with the reason, then, while under the bound, the start
// address again from a thread of its own (reload_after_page_gone); over the bound, the stopped
// page, so that the window never stays on a page that is gone.
void on_page_gone(PageRecovery& state, const shell::Window& webview, shell::PageGone reason,
                  const std::string& detail);
// Loads the start address when its host answers the probe, else shows the offline page, whose
// own script reconnects.
void reload_after_page_gone(const shell::Window& window, const Url& start);

}  // namespace velto::lib
