// Plain threads with a name and a stack size.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.h"

namespace velto {

inline constexpr size_t DEFAULT_STACK_SIZE = 2 * 1024 * 1024;

struct ThreadOptions {
  std::string name;                        // empty: unnamed
  size_t stack_size = DEFAULT_STACK_SIZE;  // bytes
};

// The whole name the calling thread was started with (the system keeps only 15 bytes of it);
// empty for a thread not started here.
const std::string& current_thread_name();

// Starts a detached thread; the error carries the operating system's text.
Status spawn_detached(ThreadOptions options, std::function<void()> body);

// Starts a thread and waits for it to end at once (the context thread of start-up).
// The error carries the operating system's text when the thread cannot be started.
Status run_on_thread_and_join(ThreadOptions options, std::function<void()> body);

}  // namespace velto
