#include "lib/launch.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/thread.h"
#include "shell/backend.h"

namespace velto::lib {
namespace {

std::string probe_host(const Url& url) {
  std::string host(url.hostname());
  // An IPv6 literal is resolved without its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return host;
}

uint16_t probe_port(const Url& url) {
  return port_or_default(url).value_or(DEFAULT_PROBE_PORT);
}

// The recovery loop's probe, inline on the calling thread.
bool reachable_inline(const Url& url) {
  if (!url.has_host()) return false;
  auto addresses = system_resolve(probe_host(url), probe_port(url));
  if (!addresses) return false;
  return std::any_of(addresses->begin(), addresses->end(),
                     [](const SocketAddress& a) { return try_connect(a, CONNECT_TIMEOUT); });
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
  auto offline = Url::parse(offline_page_url());
  if (!offline) {
    print_stderr("offline page URL invalid: " + offline.error().text());
  } else if (Status navigated = navigate_main_webview(window, *offline); !navigated) {
    print_stderr("navigate to offline page failed: " + navigated.error().text());
  }
  (void)window.set_title("Velto");
  (void)window.show();
}

void show_main_window_if_hidden(shell::AppHandle app) {
  velto::sleep_for(SHOW_FALLBACK_DELAY);
  auto window = app.get_window("main");
  if (!window) return;
  auto visible = window->is_visible();
  if (!visible || *visible) return;
  (void)window->show();
}

void launch_watchdog(shell::AppHandle app, Url start, std::shared_ptr<PageLoadedFlag> page_loaded) {
  velto::sleep_for(WATCHDOG_STEP);
  if (page_loaded->is_set()) return;
  auto window = app.get_window("main");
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
  // A probe that cannot start ends the check.
  auto first = probe_reachable(start);
  if (!first || *first) return;
  velto::sleep_for(OFFLINE_RECHECK_DELAY);
  if (page_loaded->is_set()) return;
  auto second = probe_reachable(start);
  if (!second || *second) return;
  if (page_loaded->is_set()) return;
  auto window = app.get_window("main");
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
  while (!state.reloads.empty() && now - state.reloads.front() >= PAGE_RELOAD_WINDOW) {
    state.reloads.pop_front();
  }
  if (state.reloads.size() >= PAGE_RELOAD_LIMIT) {
    const auto window = std::chrono::duration_cast<std::chrono::seconds>(PAGE_RELOAD_WINDOW);
    print_stderr(gone + "; not loading the app again after " + std::to_string(PAGE_RELOAD_LIMIT) +
                 " reloads within " + std::to_string(window.count()) + "s");
    return;
  }
  state.reloads.push_back(now);
  print_stderr(gone + "; loading the app again");
  // The probe may take seconds: never on the main thread.
  Status started = spawn_detached(
      {}, [window = webview, start = state.start] { reload_after_page_gone(window, start); });
  if (!started) navigate_back_to_app(webview, state.start);
}

void reload_after_page_gone(const shell::Window& window, const Url& start) {
  auto reachable = probe_reachable(start);
  if (reachable && !*reachable) {
    show_offline_page(window);
    return;
  }
  navigate_back_to_app(window, start);
}

Result<std::vector<SocketAddress>> system_resolve(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return err(::gai_strerror(rc));
  }
  std::vector<SocketAddress> addresses;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, ai->ai_addr, ai->ai_addrlen);
    address.length = ai->ai_addrlen;
    addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  return addresses;
}

bool try_connect(const SocketAddress& address, Duration timeout) {
  const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    // The attempt is bounded by real time: it waits on the network, not on the program's clock.
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0) {
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
      }
      break;
    }
  }
  ::close(fd);
  return connected;
}

std::optional<uint16_t> port_or_default(const Url& url) {
  if (url.port()) return url.port();
  const std::string_view scheme = url.scheme();
  if (scheme == "ws" || scheme == "http") return 80;
  if (scheme == "wss" || scheme == "https") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

void ProbeChannel::send(bool reachable) {
  std::lock_guard lock(mutex_);
  if (receiver_closed_ || answer_) return;
  answer_ = reachable;
  changed_.notify_all();
}

void ProbeChannel::close_sender() {
  std::lock_guard lock(mutex_);
  sender_closed_ = true;
  changed_.notify_all();
}

std::optional<bool> ProbeChannel::receive_until(TimePoint deadline) {
  std::unique_lock lock(mutex_);
  velto::wait_until(changed_, lock, deadline,
                    [&] { return answer_.has_value() || sender_closed_; });
  return answer_;
}

void ProbeChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_closed_ = true;
}

Result<bool> probe_reachable(const Url& url, Resolver resolver) {
  if (!url.has_host()) return false;
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto channel = std::make_shared<ProbeChannel>();
  // The deadline is taken before the probe starts, so the wait never outlasts it.
  const TimePoint deadline = velto::now() + PROBE_DEADLINE;
  Status started = spawn_detached({}, [host = probe_host(url), port = probe_port(url), channel,
                                       stop_flag, resolver = std::move(resolver)]() mutable {
    probe_connect(std::move(host), port, CONNECT_TIMEOUT, ProbeSender(std::move(channel)),
                  stop_flag, std::move(resolver));
  });
  if (!started) return started.error();
  const std::optional<bool> answer = channel->receive_until(deadline);
  stop_flag->store(true);
  channel->close_receiver();
  return answer.value_or(false);
}

void probe_connect(std::string host, uint16_t port, Duration connect_timeout, ProbeSender sender,
                   std::shared_ptr<std::atomic<bool>> stop_flag, Resolver resolver) {
  auto addresses = resolver(host, port);
  if (!addresses) {
    sender.send(false);
    return;
  }
  for (const SocketAddress& address : *addresses) {
    if (stop_flag->load()) return;
    if (try_connect(address, connect_timeout)) {
      sender.send(true);
      return;
    }
  }
  sender.send(false);
}

}  // namespace velto::lib
