// The setup callback: everything the running application consists of, made once on the main
// thread when the event loop is ready.
#pragma once

#include <functional>
#include <string_view>

#include "base/result.h"
#include "base/thread.h"
#include "shell/app.h"
#include "updater/update_run.h"

namespace velto::lib {

Status setup_app(shell::AppHandle app);
// setup_app with the update run that the update checks drive (the program's own in setup_app).
Status setup_app_with(shell::AppHandle app, updater::UpdateRun update_run);

// Writes the message as one line and ends the process with the status.
[[noreturn]] void stop_program(std::string_view message, int status = 1);

// Starts a detached launch thread with the default stack size; a thread that cannot be started
// stops the program with "failed to spawn thread: " and the operating system's error.
void spawn_launch_thread(std::function<void()> body, ThreadOptions options = {});

}  // namespace velto::lib
