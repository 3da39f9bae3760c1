// A thread of its own that runs a GLib main loop on a main context of its own, pushed as the
// thread's default context: what is started on the thread (a bus connection's calls and
// signals, a name's callbacks) is dispatched there, never on the GTK main thread. Needs GLib
// only.
#pragma once

#include <glib.h>

#include <functional>
#include <thread>

namespace velto::shell::gtk {

class GLibLoopThread {
 public:
  // Runs the loop until stop(); given to the body, which calls it at most once.
  using RunLoop = std::function<void()>;

  GLibLoopThread() = default;
  // stop().
  ~GLibLoopThread();
  GLibLoopThread(const GLibLoopThread&) = delete;
  GLibLoopThread& operator=(const GLibLoopThread&) = delete;

  // Makes the context and starts the thread, which calls `body` with the context pushed as its
  // default: the body sets up, calls `run_loop` and tears down what it set up, all on the thread.
  // A body that finds nothing to run may return without running the loop. Does nothing while the
  // thread runs.
  void start(std::function<void(const RunLoop& run_loop)> body);
  // Quits the loop from inside it (so a loop that has not started yet ends as soon as it does),
  // waits for the body to return and frees the context. Nothing of the body runs after it
  // returns. Does nothing when the thread is not running.
  void stop();
  bool running() const { return thread_.joinable(); }
  // The thread's context while it runs, else null.
  GMainContext* context() const { return context_; }

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace velto::shell::gtk
