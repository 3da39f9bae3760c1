/*
 * Starts pthreads with a chosen stack size. The name and body travel to the new thread in a
 * heap-allocated Start, whose ownership passes to thread_main; that function records the full name
 * in a thread-local, sets the system name and runs the body.
 */
#include "base/thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace velto {
namespace {

// Each thread has its own copy; it stays empty in threads not started through thread_main.
thread_local std::string thread_name;

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  // Takes ownership, so the Start is freed once the body returns.
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  thread_name = start->name;
  if (!start->name.empty()) {
    // Linux limits thread names to 15 bytes.
    ::pthread_setname_np(::pthread_self(), start->name.substr(0, 15).c_str());
  }
  start->body();
  return nullptr;
}

Result<pthread_t> start_thread(ThreadOptions options, std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) return err(std::strerror(rc));
  if (int rc = ::pthread_attr_setstacksize(&attr, options.stack_size); rc != 0) {
    ::pthread_attr_destroy(&attr);
    return err(std::strerror(rc));
  }
  auto* start = new Start{std::move(options.name), std::move(body)};
  pthread_t tid;
  int rc = ::pthread_create(&tid, &attr, thread_main, start);
  ::pthread_attr_destroy(&attr);
  // The thread never ran, so the Start is still owned here and must be deleted.
  if (rc != 0) {
    delete start;
    return err(std::strerror(rc));
  }
  return tid;
}

}  // namespace

const std::string& current_thread_name() {
  return thread_name;
}

Status spawn_detached(ThreadOptions options, std::function<void()> body) {
  auto tid = start_thread(std::move(options), std::move(body));
  if (!tid) return tid.error();
  ::pthread_detach(*tid);
  return {};
}

Status run_on_thread_and_join(ThreadOptions options, std::function<void()> body) {
  auto tid = start_thread(std::move(options), std::move(body));
  if (!tid) return tid.error();
  ::pthread_join(*tid, nullptr);
  return {};
}

}  // namespace velto
