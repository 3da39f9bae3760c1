/*
 * Start makes a fresh context and loop and gives the thread copies of both pointers; stop quits
 * that loop through its context, joins the thread, and only then frees both.
 */
#include "shell/gtk/glib_loop_thread.h"

#include <utility>

namespace velto::shell::gtk {

GLibLoopThread::~GLibLoopThread() {
  stop();
}

void GLibLoopThread::start(std::function<void(const RunLoop& run_loop)> body) {
  if (thread_.joinable()) return;
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread([context = context_, loop = loop_, body = std::move(body)] {
    g_main_context_push_thread_default(context);
    body([loop] { g_main_loop_run(loop); });
    g_main_context_pop_thread_default(context);
  });
}

void GLibLoopThread::stop() {
  if (!thread_.joinable()) return;
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  // The join comes before the unrefs, so the thread never uses a freed loop or context.
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  loop_ = nullptr;
  context_ = nullptr;
}

}  // namespace velto::shell::gtk
