#include "shell/async_runtime.h"

#include "base/thread.h"

namespace velto::shell {

WorkerPool::WorkerPool(std::string name, size_t threads, size_t queue_limit)
    : name_(std::move(name)), max_threads_(threads > 0 ? threads : 1), queue_limit_(queue_limit) {}

WorkerPool::~WorkerPool() {
  drain();
}

Status WorkerPool::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (stopping_) return err("the worker pool has stopped");
  if (tasks_.size() >= queue_limit_) {
    return err("the worker queue is full: " + std::to_string(tasks_.size()) + " tasks are waiting");
  }
  // A thread more when every running thread is busy and the pool may still grow. The thread
  // takes tasks from the queue under the lock, so it is counted before it starts.
  if (idle_threads_ <= tasks_.size() && threads_ < max_threads_) {
    ++threads_;
    Status started = spawn_detached({name_, DEFAULT_STACK_SIZE}, [this] { work(); });
    if (!started) {
      --threads_;
      if (threads_ == 0) return err("no worker thread could be started: " + started.error().text());
    }
  }
  tasks_.push_back(std::move(task));
  wake_.notify_one();
  return {};
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_threads_;
    wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    --idle_threads_;
    if (tasks_.empty()) break;  // stopping, nothing left
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;  // whatever the task held goes now, outside the lock
    lock.lock();
    --running_;
    if (tasks_.empty() && running_ == 0) idle_.notify_all();
  }
  --threads_;
  idle_.notify_all();
}

void WorkerPool::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return tasks_.empty() && running_ == 0; });
  stopping_ = true;
  wake_.notify_all();
  idle_.wait(lock, [&] { return threads_ == 0; });
}

size_t WorkerPool::waiting() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

size_t WorkerPool::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

WorkerPool& shared_worker_pool() {
  // Never destroyed: its threads block on it for the rest of the process.
  static WorkerPool* shared = new WorkerPool("velto-worker", WORKER_THREADS, WORKER_QUEUE_LIMIT);
  return *shared;
}

Status spawn_async(std::function<void()> task) {
  return shared_worker_pool().submit(std::move(task));
}

}  // namespace velto::shell
