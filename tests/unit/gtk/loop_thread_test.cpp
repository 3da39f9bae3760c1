// The GLib loop thread: the body runs on a thread of its own with the loop's context as that
// thread's default, sources of that context are dispatched there, and stop() ends the loop even
// before it has begun to run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "eventually.h"
#include "shell/gtk/glib_loop_thread.h"

namespace velto::shell::gtk {
namespace {

using namespace std::chrono_literals;
using velto::testing::eventually;

TEST(GLibLoopThread, TheBodyAndTheContextsSourcesRunOnTheThreadUntilStop) {
  GLibLoopThread thread;
  std::atomic<GMainContext*> body_default{nullptr};
  std::atomic<bool> body_on_caller{true};
  std::atomic<bool> torn_down{false};
  thread.start([&](const GLibLoopThread::RunLoop& run_loop) {
    body_default = g_main_context_get_thread_default();
    body_on_caller = false;
    run_loop();
    torn_down = true;
  });
  ASSERT_TRUE(thread.running());
  GMainContext* context = thread.context();
  ASSERT_NE(context, nullptr);
  EXPECT_NE(context, g_main_context_default());

  struct Seen {
    std::atomic<bool> ran{false};
    std::thread::id on;
  } seen;
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Seen*>(data);
        s->on = std::this_thread::get_id();
        s->ran = true;
        return G_SOURCE_REMOVE;
      },
      &seen, nullptr);
  g_source_attach(idle, context);
  g_source_unref(idle);
  ASSERT_TRUE(eventually([&] { return seen.ran.load(); })) << "the context's source never ran";
  EXPECT_NE(seen.on, std::this_thread::get_id());
  EXPECT_FALSE(body_on_caller);
  EXPECT_EQ(body_default.load(), context);
  EXPECT_FALSE(torn_down) << "the loop ended before stop()";

  thread.stop();
  EXPECT_TRUE(torn_down) << "stop() returned before the body ended";
  EXPECT_FALSE(thread.running());
  EXPECT_EQ(thread.context(), nullptr);
  thread.stop();  // a second stop does nothing
  EXPECT_FALSE(thread.running());
}

// stop() queues its quit on the context: a loop that only begins to run after it still ends.
TEST(GLibLoopThread, StopEndsALoopThatHadNotBegunToRun) {
  GLibLoopThread thread;
  std::atomic<bool> quit_was_waiting{false};
  std::atomic<bool> loop_returned{false};
  thread.start([&](const GLibLoopThread::RunLoop& run_loop) {
    // The loop begins only once the quit is waiting on the context.
    quit_was_waiting =
        eventually([] { return g_main_context_pending(g_main_context_get_thread_default()); });
    run_loop();
    loop_returned = true;
  });
  thread.stop();
  EXPECT_TRUE(quit_was_waiting);
  EXPECT_TRUE(loop_returned);
  EXPECT_FALSE(thread.running());
}

// A body may find nothing to run and return at once; the thread can be started again after stop,
// and its destructor stops it.
TEST(GLibLoopThread, ABodyMayEndWithoutTheLoopAndTheThreadStartsAgain) {
  std::atomic<int> bodies{0};
  std::atomic<bool> second_looped{false};
  {
    GLibLoopThread thread;
    thread.start([&](const GLibLoopThread::RunLoop&) { ++bodies; });
    ASSERT_TRUE(eventually([&] { return bodies == 1; }));
    // Started while it runs: nothing happens.
    thread.start([&](const GLibLoopThread::RunLoop&) { bodies += 100; });
    thread.stop();
    EXPECT_EQ(bodies, 1);

    thread.start([&](const GLibLoopThread::RunLoop& run_loop) {
      ++bodies;
      run_loop();
      second_looped = true;
    });
    EXPECT_TRUE(thread.running());
  }
  EXPECT_EQ(bodies, 2);
  EXPECT_TRUE(second_looped) << "the destructor did not end the loop";
}

}  // namespace
}  // namespace velto::shell::gtk
