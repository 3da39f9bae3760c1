// The program's start: the shell application with its components and the application's handlers,
// the application context built on a thread of its own, the event loop, and the run events.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "base/thread.h"
#include "context/app_context.h"
#include "lib/setup.h"
#include "shell/app.h"
#include "shell/components/components.h"
#include "shell/invoke.h"
#include "updater/update_run.h"

namespace velto::shell {
class Backend;
struct BackendOptions;
}  // namespace velto::shell

namespace velto::lib {

// Makes the window-shell backend from what it must know of the application.
using BackendFactory =
    std::function<std::unique_ptr<shell::Backend>(shell::BackendOptions options)>;

inline constexpr size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;

// The window-state component remembers only the maximized state and the decorations.
shell::WindowStateSettings window_state_settings();

// The shell's components in the order in which their hooks run and their page scripts are
// injected: update, dialog, deep link, window state, opener, notification.
std::vector<std::unique_ptr<shell::Component>> make_components();

// The shell's default builder with the components in their order and the application's handlers;
// the update checks drive `update_run`. Setup uses `start` when given, else derives the start
// values from the context.
shell::Builder make_builder(updater::UpdateRun update_run = updater::update_run,
                            std::optional<StartValues> start = std::nullopt);

// Builds the context on a thread of its own (8 MiB stack) and waits for it. Stops the program
// when the thread cannot start or the context cannot be built.
std::shared_ptr<const AppContext> make_context_on_thread(
    std::function<Result<AppContext>()> make_context,
    ThreadOptions options = {"velto-context", CONTEXT_STACK_SIZE});

// The application built from make_builder(update_run, start), the context and the backend.
Result<shell::App> start_app(std::shared_ptr<const AppContext> context,
                             std::unique_ptr<shell::Backend> backend,
                             updater::UpdateRun update_run = updater::update_run,
                             std::optional<StartValues> start = std::nullopt);
// start_app, stopping the program with "error while building Velto: " and the error on failure.
shell::App start_app_or_stop(std::shared_ptr<const AppContext> context,
                             std::unique_ptr<shell::Backend> backend,
                             updater::UpdateRun update_run = updater::update_run,
                             std::optional<StartValues> start = std::nullopt);

// Exit saves the window frame; Reopen brings the main window to the front.
void handle_run_event(shell::AppHandle app, const shell::RunEvent& event);

// What the backend is told of the application: its identifier (dropped by a backend that cannot
// use it), name and version, the start address's host, the window icon, and in test builds the
// trusted certificate with every host the settings name. `start`: the parsed start address.
shell::BackendOptions backend_options(const AppContext& context, const Url& start);

// Runs the application on the backend that `make_backend` makes, until it ends; never returns.
[[noreturn]] void run(const BackendFactory& make_backend,
                      updater::UpdateRun update_run = updater::update_run);

}  // namespace velto::lib
