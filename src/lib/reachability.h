// The TCP reachability probe of the application host: resolve its name, then try its addresses
// until one accepts a connection, with the whole probe bounded so a hanging resolver or a
// silent network never holds the caller past PROBE_DEADLINE.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/url.h"

namespace velto::lib {

inline constexpr Duration PROBE_DEADLINE = std::chrono::seconds(3);
inline constexpr Duration CONNECT_TIMEOUT = std::chrono::milliseconds(700);
inline constexpr uint16_t DEFAULT_PROBE_PORT = 443;

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};
// Resolves a host and a port to the addresses to try, in order.
using Resolver =
    std::function<Result<std::vector<SocketAddress>>(const std::string& host, uint16_t port)>;
Result<std::vector<SocketAddress>> system_resolve(const std::string& host, uint16_t port);

// One TCP connection attempt bounded by `timeout`; the connection is closed at once.
bool try_connect(const SocketAddress& address, Duration timeout);

// The host to resolve: the URL's host, an IPv6 literal without its brackets.
std::string probe_host(const Url& url);
// The URL's port, else its scheme's default port, else DEFAULT_PROBE_PORT.
uint16_t probe_port(const Url& url);

// Tries the addresses `resolver` gives for the host and port in order, each bounded by
// `timeout`, until one accepts a TCP connection; gives up early once `stop` is set.
bool connects(const std::string& host, uint16_t port, Duration timeout, const Resolver& resolver,
              const std::atomic<bool>* stop = nullptr);

// The one answer of a probe thread to the thread that waits for it.
class ProbeChannel {
 public:
  // Ignored when the receiver has gone.
  void send(bool reachable);
  void close_sender();
  // The answer, or none at the deadline (on the injected clock) or when the sender has gone
  // without answering.
  std::optional<bool> receive_until(TimePoint deadline);
  void close_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<bool> answer_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

// The sending end: closes the channel when dropped.
class ProbeSender {
 public:
  explicit ProbeSender(std::shared_ptr<ProbeChannel> channel) : channel_(std::move(channel)) {}
  ProbeSender(ProbeSender&&) = default;
  ProbeSender& operator=(ProbeSender&&) = default;
  ~ProbeSender() {
    if (channel_) channel_->close_sender();
  }
  void send(bool reachable) const { channel_->send(reachable); }

 private:
  std::shared_ptr<ProbeChannel> channel_;
};

// True when the URL's host accepts a TCP connection; the work runs on a detached thread and the
// caller waits at most PROBE_DEADLINE. An error when the probe thread cannot be started.
Result<bool> probe_reachable(const Url& url, Resolver resolver = system_resolve);
// The probe thread's body.
void probe_connect(std::string host, uint16_t port, Duration connect_timeout, ProbeSender sender,
                   std::shared_ptr<std::atomic<bool>> stop_flag, Resolver resolver);

}  // namespace velto::lib
