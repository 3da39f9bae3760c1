/*
 * Keeps a launch from ending on nothing, and keeps the window from staying on a page that is gone.
 * The thread bodies sleep in fixed steps and check the shared PageLoadedFlag after each step. They
 * retry the start address, then swap to the bundled offline page when the host does not answer.
 * Both the watchdog and the offline check end in recovery_loop, which returns only once a page has
 * loaded. on_page_gone runs on the main thread and keeps a sliding window of reload times in
 * PageRecovery. Past PAGE_RELOAD_LIMIT it shows the stopped page instead of reloading.
 */
#include "lib/launch.h"

#include "base/log.h"
#include "base/thread.h"
#include "lib/main_window.h"
#include "shell/types.h"

namespace velto::lib {
namespace {

// The recovery loop's probe, inline on the calling thread.
bool reachable_inline(const Url& url) {
  // A start address with no host counts as unreachable, and no connection is tried.
  return url.has_host() &&
         connects(probe_host(url), probe_port(url), CONNECT_TIMEOUT, system_resolve);
}

// Shows the main window with a page of the local asset scheme and the window's own title; the
// title and the showing go ahead whatever happened to the navigation.
void show_local_page(const shell::Window& window, const std::string& address,
                     std::string_view name) {
  auto page = Url::parse(address);
  // A bad address skips only the navigation; the title and the showing below still happen.
  if (!page) {
    print_stderr(std::string(name) + " URL invalid: " + page.error().text());
  } else if (Status navigated = navigate_main_webview(window, *page); !navigated) {
    print_stderr("navigate to " + std::string(name) + " failed: " + navigated.error().text());
  }
  (void)window.set_title(std::string(MAIN_WINDOW_TITLE));
  (void)window.show();
}

void navigate_back_to_app(const shell::Window& window, const Url& start) {
  if (Status navigated = navigate_main_webview(window, start); !navigated) {
    print_stderr("navigate back to the app failed: " + navigated.error().text());
  }
}

}  // namespace

std::string offline_page_url() {
  return std::string(shell::LOCAL_SCHEME) + "://localhost/offline.html";
}

Status navigate_main_webview(const shell::Window& window, const Url& url) {
  return window.navigate(url);
}

void show_offline_page(const shell::Window& window) {
  show_local_page(window, offline_page_url(), "offline page");
}

std::string stopped_page_url() {
  return std::string(shell::LOCAL_SCHEME) + "://localhost/stopped.html";
}

void show_stopped_page(const shell::Window& window) {
  show_local_page(window, stopped_page_url(), "stopped page");
}

void show_main_window_if_hidden(shell::AppHandle app) {
  velto::sleep_for(SHOW_FALLBACK_DELAY);
  auto window = app.get_window(std::string(MAIN_WINDOW_LABEL));
  if (!window) return;
  auto visible = window->is_visible();
  // Acts only when is_visible answers and reports hidden; a failed query or a visible window
  // leaves things as they are.
  if (!visible || *visible) return;
  (void)window->show();
}

void launch_watchdog(shell::AppHandle app, Url start, std::shared_ptr<PageLoadedFlag> page_loaded) {
  // Two WATCHDOG_STEP waits of 20s each: one retry of the start address after the first, and the
  // offline page after the second (40s in all) if still nothing loaded.
  velto::sleep_for(WATCHDOG_STEP);
  if (page_loaded->is_set()) return;
  auto window = app.get_window(std::string(MAIN_WINDOW_LABEL));
  if (!window) return;
  print_stderr("launch watchdog: nothing loaded after 20s — retrying");
  if (Status retried = navigate_main_webview(*window, start); !retried) {
    print_stderr("launch watchdog: retry navigate failed: " + retried.error().text());
  }
  velto::sleep_for(WATCHDOG_STEP);
  if (page_loaded->is_set()) return;
  print_stderr("launch watchdog: still nothing — offline page + recovery loop");
  show_offline_page(*window);
  recovery_loop(*window, start, *page_loaded);
}

void offline_check_at_launch(shell::AppHandle app, Url start,
                             std::shared_ptr<PageLoadedFlag> page_loaded) {
  offline_check_at_launch(std::move(app), std::move(start), std::move(page_loaded), system_resolve);
}

void offline_check_at_launch(shell::AppHandle app, Url start,
                             std::shared_ptr<PageLoadedFlag> page_loaded, Resolver resolver) {
  // A probe that cannot start ends the check.
  auto first = probe_reachable(start, resolver);
  if (!first || *first) return;
  // The window gets two failed probes 5s apart before it is swapped, so one slow answer does not
  // replace a page that is loading.
  velto::sleep_for(OFFLINE_RECHECK_DELAY);
  if (page_loaded->is_set()) return;
  auto second = probe_reachable(start, resolver);
  if (!second || *second) return;
  // Checked again after the second probe, because the page may have loaded while the probe ran.
  if (page_loaded->is_set()) return;
  auto window = app.get_window(std::string(MAIN_WINDOW_LABEL));
  if (!window) {
    print_stderr("offline check: main window not found");
    return;
  }
  print_stderr("offline at launch — swapping to the bundled offline page");
  show_offline_page(*window);
  recovery_loop(*window, start, *page_loaded);
}

void recovery_loop(const shell::Window& window, const Url& start,
                   const PageLoadedFlag& page_loaded) {
  uint32_t attempt = 0;
  bool offline_shown = false;
  for (;;) {
    velto::sleep_for(RECOVERY_INTERVAL);
    if (page_loaded.is_set()) return;
    // When the host answers, the start page gets RECOVERY_SETTLE_WAITS × RECOVERY_INTERVAL = 4 × 3
    // = 12s to load; otherwise the offline page comes back and probing goes on.
    if (reachable_inline(start)) {
      ++attempt;
      print_stderr("recovery: reachable, loading the app (attempt " + std::to_string(attempt) +
                   ")");
      if (Status navigated = navigate_main_webview(window, start); !navigated) {
        print_stderr("recovery navigate failed: " + navigated.error().text());
      }
      for (int wait = 0; wait < RECOVERY_SETTLE_WAITS; ++wait) {
        velto::sleep_for(RECOVERY_INTERVAL);
        if (page_loaded.is_set()) return;
      }
      show_offline_page(window);
      offline_shown = true;
    } else if (!offline_shown) {
      show_offline_page(window);
      offline_shown = true;
    }
  }
}

void on_page_gone(PageRecovery& state, const shell::Window& webview, shell::PageGone reason,
                  const std::string& detail) {
  std::string gone;
  switch (reason) {
    case shell::PageGone::Crashed:
      gone = "web content process ended (crashed)";
      break;
    case shell::PageGone::OutOfMemory:
      gone = "web content process ended (ran out of memory)";
      break;
    case shell::PageGone::Terminated:
      gone = "web content process ended (was ended)";
      break;
    case shell::PageGone::LoadFailed:
      gone = "page load failed after the page was shown (" + detail + ")";
      break;
  }

  const TimePoint now = velto::now();
  // Sliding window: with reloads at 0, 10 and 20s, a page gone at 50s finds 3 entries and gets the
  // stopped page; at 61s the 0s entry is dropped, 2 remain, and it reloads.
  while (!state.reloads.empty() && now - state.reloads.front() >= PAGE_RELOAD_WINDOW) {
    state.reloads.pop_front();
  }
  // Showing the stopped page is not recorded, so it does not count toward the limit.
  if (state.reloads.size() >= PAGE_RELOAD_LIMIT) {
    const auto window = std::chrono::duration_cast<std::chrono::seconds>(PAGE_RELOAD_WINDOW);
    print_stderr(gone + "; not loading the app again after " + std::to_string(PAGE_RELOAD_LIMIT) +
                 " reloads within " + std::to_string(window.count()) + "s");
    show_stopped_page(webview);
    return;
  }
  // Recorded before the thread starts, so a reload that falls back to a direct navigation still
  // counts.
  state.reloads.push_back(now);
  print_stderr(gone + "; loading the app again");
  // The probe may take seconds: never on the main thread.
  Status started = spawn_detached(
      {}, [window = webview, start = state.start] { reload_after_page_gone(window, start); });
  // With no thread, the app is loaded directly, without a probe.
  if (!started) navigate_back_to_app(webview, state.start);
}

void reload_after_page_gone(const shell::Window& window, const Url& start) {
  auto reachable = probe_reachable(start);
  // Only a probe that ran and found the host silent shows the offline page; a probe that could not
  // start falls through to loading the app.
  if (reachable && !*reachable) {
    show_offline_page(window);
    return;
  }
  navigate_back_to_app(window, start);
}

}  // namespace velto::lib
