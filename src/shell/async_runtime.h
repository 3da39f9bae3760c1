// The shell's one way of working off the main thread: a bounded pool of worker threads with a
// bounded queue. Every command that may wait (a system service, another process) and every task
// of the shared asynchronous runtime runs here, never on a thread of its own, so that a page that
// calls such a command a thousand times at once costs a few threads and a queue, never the
// program. A task over the bound is refused with an error and never runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "base/result.h"

namespace velto::shell {

// The shared pool's size: threads that run tasks, and tasks that may wait for one.
inline constexpr size_t WORKER_THREADS = 4;
inline constexpr size_t WORKER_QUEUE_LIMIT = 64;

class WorkerPool {
 public:
  // Threads are started as tasks arrive, up to `threads`, named `name`.
  WorkerPool(std::string name, size_t threads, size_t queue_limit);
  // A pool that has started threads must outlive them: the shared pool lives until the process
  // ends. Tests that make their own pool wait for it with drain() first.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`. Fails when `queue_limit` tasks already wait for a thread ("the worker queue
  // is full: <n> tasks are waiting"), or when no thread runs and none can be started.
  Status submit(std::function<void()> task);

  // Waits until no task waits or runs, then ends the threads (tests).
  void drain();

  size_t waiting() const;
  size_t running() const;

 private:
  void work();

  const std::string name_;
  const size_t max_threads_;
  const size_t queue_limit_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> tasks_;
  size_t threads_ = 0;
  size_t idle_threads_ = 0;
  size_t running_ = 0;
  bool stopping_ = false;
};

// The shell's shared pool, made on first use ("velto-worker").
WorkerPool& shared_worker_pool();

// Queues `task` on the shared pool; the pool's error when it cannot take it.
Status spawn_async(std::function<void()> task);

}  // namespace velto::shell
