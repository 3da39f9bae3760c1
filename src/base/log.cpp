/*
 * Sends diagnostic lines either to a test sink or to standard error. The mutex guards the sink and
 * is released before the direct write, so only calls into the sink are serialised.
 */
#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace velto {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

LogSink& sink() {
  static LogSink s;
  return s;
}

}  // namespace

void print_stderr(std::string_view line) {
  {
    std::lock_guard lock(sink_mutex());
    if (sink()) {
      sink()(line);
      return;
    }
  }
  // The line and its break go out from one buffer, with partial writes resumed; any write error
  // other than EINTR drops the rest of the line.
  std::string out;
  out.reserve(line.size() + 1);
  out.append(line);
  out.push_back('\n');
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void set_log_sink(LogSink s) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(s);
}

}  // namespace velto
