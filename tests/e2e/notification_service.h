// A notification service on the case's own session bus (org.freedesktop.Notifications), run by
// the test itself: it records every notification and, while held, keeps the callers waiting for
// its answer, as a service that hangs would.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace velto::e2e {

class NotificationService {
 public:
  // Owns the name on the session bus and answers from a thread of its own.
  NotificationService();
  ~NotificationService();

  // True once the name is owned.
  bool wait_ready(std::chrono::milliseconds timeout);
  // While held, Notify calls stay unanswered; releasing answers every waiting call.
  void hold(bool held);
  size_t waiting() const;
  // The titles of every notification received, in order.
  std::vector<std::string> titles() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velto::e2e
