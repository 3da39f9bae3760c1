#include "shell/async_runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/thread.h"

namespace velto::shell {

namespace {

class Runtime {
 public:
  Status spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      // The worker blocks on this object for the rest of the process; the object is never
      // destroyed (see runtime()).
      Status st = spawn_detached({"velto-async", DEFAULT_STACK_SIZE}, [this] { work(); });
      if (!st) return err("could not start the asynchronous runtime: " + st.error().text());
      started_ = true;
    }
    tasks_.push_back(std::move(task));
    cv_.notify_one();
    return {};
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return !tasks_.empty(); });
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool started_ = false;
};

Runtime& runtime() {
  static Runtime* shared = new Runtime();  // outlives every thread that may still use it
  return *shared;
}

}  // namespace

Status spawn_async(std::function<void()> task) {
  return runtime().spawn(std::move(task));
}

}  // namespace velto::shell
