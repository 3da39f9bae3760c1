// The shell's one way off the main thread: a bounded pool with a bounded queue, and the command
// tables that send slow commands there.
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/async_runtime.h"
#include "shell/invoke.h"

namespace velto::shell {
namespace {

// Tasks that hold their thread until the test opens the gate.
class Gate {
 public:
  // Each task counts itself as started, records its thread, then blocks until open() runs. It
  // notifies both on start and on finish so the waits below wake up.
  std::function<void()> task() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++started_;
      threads_.insert(std::this_thread::get_id());
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
      ++finished_;
      changed_.notify_all();
    };
  }
  // No timeout: if the pool never runs n tasks, the test hangs here.
  void wait_started(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_ >= n; });
  }
  void wait_finished(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ >= n; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  std::set<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  int finished_ = 0;
  bool open_ = false;
  std::set<std::thread::id> threads_;
};

// The test waits for the first two tasks to start before queuing three more. This keeps the
// waiting count exactly 3, because the two threads are already busy.
TEST(WorkerPool, RunsAtMostItsThreadsAndRefusesTasksOverTheQueueBound) {
  Gate gate;
  WorkerPool pool("test-worker", 2, 3);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pool.submit(gate.task()).ok());
  gate.wait_started(2);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit(gate.task()).ok());
  EXPECT_EQ(pool.running(), 2u);
  EXPECT_EQ(pool.waiting(), 3u);

  Status refused = pool.submit(gate.task());
  ASSERT_FALSE(refused.ok());
  // The sixth task is refused, and the error text gives the queue bound.
  EXPECT_EQ(refused.error().text(), "the worker queue is full: 3 tasks are waiting");

  gate.open();
  // After the gate opens, drain returns once all five tasks have finished. They ran on at most two
  // threads, never on the test thread.
  pool.drain();
  EXPECT_EQ(gate.finished(), 5);
  std::set<std::thread::id> threads = gate.threads();
  EXPECT_LE(threads.size(), 2u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// Answer collects each reply as "ok:" or "error:" plus the body, under its mutex. wait blocks
// until n replies exist.
struct Answer {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::string> replies;

  InvokeResolver resolver() {
    return InvokeResolver([this](bool ok, std::string body) {
      std::lock_guard lock(mutex);
      replies.push_back((ok ? "ok:" : "error:") + body);
      done.notify_all();
    });
  }
  std::vector<std::string> wait(size_t n) {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return replies.size() >= n; });
    return replies;
  }
};

Invoke call_of(std::string module, std::string name, InvokeResolver resolver) {
  // Args are an empty object; only the module, name and resolver vary.
  return Invoke{std::move(module), std::move(name), nlohmann::json::object(), nullptr,
                std::nullopt,      CallingPage{},   std::move(resolver),      nullptr};
}

TEST(CommandTable, NamesMatchExactlyAndEachRunsWhereItsEntrySays) {
  const std::thread::id test_thread = std::this_thread::get_id();
  CommandTable table = {
      {"set_window_title", RunsOn::MainThread,
       [test_thread](Invoke& call) {
         call.resolver.resolve(std::this_thread::get_id() == test_thread ? "here" : "elsewhere");
       }},
      {"auth_web_session", RunsOn::Worker,
       [test_thread](Invoke& call) {
         call.resolver.resolve(std::this_thread::get_id() == test_thread ? "here" : "elsewhere");
       }},
  };
  // Names are matched exactly: case, a truncation, a trailing space, the empty name and an extra
  // letter all miss, and dispatch reports false.
  for (const char* near_miss :
       {"Set_window_title", "set_window_titl", "set_window_title ", "", "auth_web_sessions"}) {
    SCOPED_TRACE(near_miss);
    EXPECT_EQ(find_command(table, near_miss), nullptr);
    Answer answer;
    Invoke call = call_of(std::string(APP_MODULE), near_miss, answer.resolver());
    EXPECT_FALSE(dispatch_command(table, call));
  }
  // The view is 17 bytes long, including a NUL, so the comparison covers the whole length, not
  // just up to a terminator.
  EXPECT_EQ(find_command(table, std::string_view("set_window_title\0", 17)), nullptr);

  Answer inline_answer;
  Invoke inline_call =
      call_of(std::string(APP_MODULE), "set_window_title", inline_answer.resolver());
  // A MainThread entry runs inside dispatch on the caller's thread, so its reply exists when
  // dispatch returns.
  ASSERT_TRUE(dispatch_command(table, inline_call));
  EXPECT_EQ(inline_answer.replies, (std::vector<std::string>{"ok:\"here\""}));

  Answer worker_answer;
  Invoke worker_call =
      call_of(std::string(APP_MODULE), "auth_web_session", worker_answer.resolver());
  ASSERT_TRUE(dispatch_command(table, worker_call));
  // A Worker entry replies from another thread, so the test has to wait for it.
  EXPECT_EQ(worker_answer.wait(1), (std::vector<std::string>{"ok:\"elsewhere\""}));
}

// The shared pool has 4 threads and room for 64 waiting tasks; a slow command over that bound is
// answered at once with the reason, and the program goes on.
TEST(CommandTable, ASlowCommandOverThePoolsBoundIsRejectedWithTheReason) {
  Gate gate;
  // Fill the shared pool: four tasks hold all its threads, then 64 fill the queue.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(spawn_async(gate.task()).ok());
  gate.wait_started(4);
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(spawn_async(gate.task()).ok());

  CommandTable table = {
      {"notify", RunsOn::Worker, [](Invoke& call) { call.resolver.resolve(nullptr); }}};
  Answer refused;
  Invoke over = call_of("notification", "notify", refused.resolver());
  // dispatch still returns true because the command exists. Its rejection names plugin:module|name
  // and the queue reason, and it arrives before dispatch returns.
  ASSERT_TRUE(dispatch_command(table, over));
  EXPECT_EQ(refused.replies,
            (std::vector<std::string>{"error:Command plugin:notification|notify was not run: the "
                                      "worker queue is full: 64 tasks are waiting"}));

  gate.open();
  // Once all 68 tasks have finished there is room again, and the same command runs on a worker and
  // replies null.
  gate.wait_finished(68);
  Answer later;
  Invoke again = call_of("notification", "notify", later.resolver());
  ASSERT_TRUE(dispatch_command(table, again));
  EXPECT_EQ(later.wait(1), (std::vector<std::string>{"ok:null"}));
}

}  // namespace
}  // namespace velto::shell
