/*
 * Decides navigation and new windows by host rules taken from the allowed hosts and the build
 * settings. Every path that refuses an address goes through hand_to_browser, whose gate is a
 * shared queue of timestamps under a lock. on_page_load also moves the window back to the start
 * address when a non-app page reaches the top. It shows the window on the first finished load.
 * Media permission follows the same app-page test applied to the top page.
 */
#include "lib/policy.h"

#include <algorithm>

#include "base/log.h"
#include "context/app_context.h"
#include "lib/launch.h"
#include "shell/components/components.h"
#include "shell/types.h"

namespace velto::lib {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The domain itself or any host below it ("." right before the domain's text).
bool is_domain_or_below(std::string_view host, std::string_view domain) {
  // An empty domain setting matches nothing. Otherwise, with domain "pages.test", "pages.test" and
  // "a.b.pages.test" match, but "evilpages.test" does not, because the character before the suffix
  // must be '.'.
  if (domain.empty()) return false;
  if (host == domain) return true;
  return host.size() > domain.size() && ends_with(host, domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// Exactly one non-empty label below the domain; the bare domain does not count.
bool is_one_label_below(std::string_view host, std::string_view domain) {
  // The size check requires at least one label character plus the dot. With domain "pages.test",
  // "x.pages.test" matches, "a.x.pages.test" fails because its label "a.x" contains a dot, and
  // "pages.test" itself is too short.
  if (domain.empty() || host.size() < domain.size() + 2 || !ends_with(host, domain)) return false;
  if (host[host.size() - domain.size() - 1] != '.') return false;
  const std::string_view label = host.substr(0, host.size() - domain.size() - 1);
  return !label.empty() && label.find('.') == std::string_view::npos;
}

bool is_local_or_about(const Url& url) {
  return url.scheme() == "about" || url.scheme() == shell::LOCAL_SCHEME;
}

}  // namespace

bool is_app_page_url(const Url& url, const AllowedHosts& hosts) {
  if (url.scheme() != "https" || !url.has_host()) return false;
  const std::string_view host = url.hostname();
  // The host must equal an allowed host exactly; hostname() carries no port, and subdomains are
  // not included.
  return std::any_of(hosts.hosts.begin(), hosts.hosts.end(),
                     [&](const std::string& allowed) { return host == allowed; });
}

bool is_storage_url(const Url& url, const Settings& settings) {
  if (url.scheme() != "https" || !url.has_host()) return false;
  const std::string_view host = url.hostname();
  const bool storage_host =
      host == settings.sign_in_host || (settings.storage_host && host == *settings.storage_host);
  if (!storage_host) return false;
  // A pathname shorter than the prefix gives a shorter substring, which does not compare equal, so
  // it fails rather than reading out of range.
  return url.pathname().substr(0, STORAGE_PATH_PREFIX.size()) == STORAGE_PATH_PREFIX;
}

bool navigation_allowed(const Url& target, const AllowedHosts& hosts, const Settings& settings) {
  if (target.scheme() == "https" && target.has_host()) {
    const std::string_view host = target.hostname();
    if (is_app_page_url(target, hosts)) return true;
    if (is_domain_or_below(host, settings.remote_browser_domain)) return true;
    if (is_domain_or_below(host, settings.automation_domain)) return true;
    if (is_one_label_below(host, settings.first_party_page_domain)) return true;
    if (is_one_label_below(host, settings.first_party_app_domain)) return true;
    if (is_storage_url(target, settings)) return true;
  }
  // Apart from the https rules above, only about: and local-scheme addresses load in the window.
  return is_local_or_about(target);
}

std::string open_externally_failure(const Url& url) {
  return "failed to open " + url.href() + " externally: ";
}

bool hand_to_browser(const shell::AppHandle& app, BrowserHandoffGate& gate, const Url& url,
                     std::string_view failure_prefix) {
  const std::string_view scheme = url.scheme();
  if (std::find(HANDOFF_SCHEMES.begin(), HANDOFF_SCHEMES.end(), scheme) == HANDOFF_SCHEMES.end()) {
    return false;
  }
  // Stays false when the lock is poisoned, so a poisoned gate refuses every hand-off and reports
  // it as full.
  bool admitted = false;
  {
    // The line is written after the gate is unlocked: no I/O under the lock.
    auto stamps = gate.stamps.lock();
    if (!stamps.poisoned()) {
      const TimePoint now = velto::now();
      while (!stamps->empty() && now - stamps->front() >= HANDOFF_WINDOW) stamps->pop_front();
      if (stamps->size() < HANDOFF_LIMIT) {
        stamps->push_back(now);
        admitted = true;
      }
    }
  }
  if (!admitted) {
    print_stderr(GATE_FULL_LINE);
    return false;
  }
  if (Status opened = shell::open_url(app, url.href()); !opened) {
    print_stderr(std::string(failure_prefix) + opened.error().text());
  }
  return true;
}

bool on_navigation(const shell::AppHandle& app, const AllowedHosts& hosts, BrowserHandoffGate& gate,
                   const Url& target) {
  if (navigation_allowed(target, hosts, app.context().settings)) return true;
  // The hand-off result is ignored: a refused address is blocked in the window whether or not the
  // browser opened it.
  hand_to_browser(app, gate, target, open_externally_failure(target));
  return false;
}

void on_new_window(const shell::AppHandle& app, const AllowedHosts& hosts, BrowserHandoffGate& gate,
                   shell::Window& webview, const Url& target) {
  if (is_app_page_url(target, hosts)) {
    if (Status opened = navigate_main_webview(webview, target); !opened) {
      print_stderr("failed to open " + target.href() + " in the window: " + opened.error().text());
    }
    return;
  }
  hand_to_browser(app, gate, target, open_externally_failure(target));
}

void on_page_load(PageLoadState& state, shell::Window& webview, const Url& url,
                  shell::PageLoadEvent event) {
  if (event == shell::PageLoadEvent::Finished) {
    state.page_loaded->set();
    // exchange makes the show-and-focus happen once, even if two Finished events race; later loads
    // only set the loaded flag.
    if (!state.first_load_shown.exchange(true)) {
      (void)webview.show();
      (void)webview.set_focus();
    }
    return;
  }
  // Only events other than Finished get here. An app page or a local or about page stays; any
  // other page goes to the browser and the window returns to the start address.
  if (is_app_page_url(url, state.hosts)) return;
  if (is_local_or_about(url)) return;
  print_stderr(NON_APP_PAGE_LINE);
  hand_to_browser(webview.app(), *state.gate, url, open_externally_failure(url));
  if (Status back = navigate_main_webview(webview, state.start); !back) {
    print_stderr("navigate back to the app failed: " + back.error().text());
  }
}

shell::PermissionDecision on_media_permission(const AllowedHosts& hosts,
                                              const std::optional<Url>& top,
                                              shell::MediaKind kind) {
  using shell::MediaKind;
  using shell::PermissionDecision;
  // Other kinds get the platform's default decision, and camera is always refused. Any remaining
  // kind is allowed only when the top page is known and is an app page.
  if (kind == MediaKind::Other) return PermissionDecision::Default;
  if (kind == MediaKind::Camera) return PermissionDecision::Deny;
  if (!top) return PermissionDecision::Deny;
  return is_app_page_url(*top, hosts) ? PermissionDecision::Allow : PermissionDecision::Deny;
}

}  // namespace velto::lib
