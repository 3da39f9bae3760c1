// The shell's shared runtime for asynchronous commands: made on first use, it runs the tasks
// spawned on it one after another on a worker thread of its own ("velto-async"), never on the
// main thread, and lives until the process ends. A task that answers a command call uses the
// call's InvokeResolver, which may be used from any thread.
#pragma once

#include <functional>

#include "base/result.h"

namespace velto::shell {

// Queues `task` on the runtime; the error when the runtime's thread cannot be started.
Status spawn_async(std::function<void()> task);

}  // namespace velto::shell
