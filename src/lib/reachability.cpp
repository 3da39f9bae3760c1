/*
 * Probes whether a host accepts TCP connections, with an overall deadline. probe_reachable starts
 * a detached thread that runs probe_connect, which resolves the host and then tries each address
 * with its own connect timeout. The two threads share a ProbeChannel, which carries one answer,
 * and a stop flag. The caller waits on the channel until the deadline, then sets the flag and
 * closes its end, so a late result from the thread is dropped.
 */
#include "lib/reachability.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/thread.h"

namespace velto::lib {

std::string probe_host(const Url& url) {
  std::string host(url.hostname());
  // An IPv6 literal is resolved without its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    // For example, "[::1]" becomes "::1", which getaddrinfo accepts as a numeric address.
    host = host.substr(1, host.size() - 2);
  }
  return host;
}

uint16_t probe_port(const Url& url) {
  if (auto port = url.port()) return *port;
  return default_port(url.scheme()).value_or(DEFAULT_PROBE_PORT);
}

bool connects(const std::string& host, uint16_t port, Duration timeout, const Resolver& resolver,
              const std::atomic<bool>* stop) {
  auto addresses = resolver(host, port);
  if (!addresses) return false;
  for (const SocketAddress& address : *addresses) {
    // The flag is checked before each address, so a stopped probe still finishes the connection
    // attempt already under way.
    if (stop && stop->load()) return false;
    if (try_connect(address, timeout)) return true;
  }
  return false;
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
    // An entry that would not fit in sockaddr_storage is skipped rather than truncated.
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
      // The remaining time is truncated to whole milliseconds, so less than 1 ms left counts as
      // expired and no zero-timeout poll is made.
      if (left.count() <= 0) break;
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      // A signal interrupts poll without using up the budget; the loop recomputes the time left
      // and waits again.
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0) {
        int error = 0;
        socklen_t length = sizeof error;
        // A socket that is writable may still have failed to connect; SO_ERROR tells success from
        // refusal.
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
      }
      break;
    }
  }
  ::close(fd);
  return connected;
}

void ProbeChannel::send(bool reachable) {
  std::lock_guard lock(mutex_);
  // Only the first answer is kept. An answer that arrives after the receiver has closed is
  // dropped.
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
  // After the wait, this is empty when the deadline passed or the sender closed without sending.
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
  // The lambda owns copies of the host and port and shared pointers to the channel and the flag.
  // Those keep the channel and the flag alive for the detached thread after this function returns.
  Status started = spawn_detached({}, [host = probe_host(url), port = probe_port(url), channel,
                                       stop_flag, resolver = std::move(resolver)]() mutable {
    probe_connect(std::move(host), port, CONNECT_TIMEOUT, ProbeSender(std::move(channel)),
                  stop_flag, std::move(resolver));
  });
  if (!started) return started.error();
  const std::optional<bool> answer = channel->receive_until(deadline);
  // The order matters: setting stop first makes probe_connect skip its send, and closing the
  // receiver drops any send that is already racing.
  stop_flag->store(true);
  channel->close_receiver();
  return answer.value_or(false);
}

void probe_connect(std::string host, uint16_t port, Duration connect_timeout, ProbeSender sender,
                   std::shared_ptr<std::atomic<bool>> stop_flag, Resolver resolver) {
  const bool reachable = connects(host, port, connect_timeout, resolver, stop_flag.get());
  // When sender goes out of scope at the end, the channel is closed, which wakes the waiter even
  // when nothing was sent.
  if (!stop_flag->load()) sender.send(reachable);
}

}  // namespace velto::lib
