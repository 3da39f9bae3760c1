// The setup callback: everything the running application consists of, made once on the main
// thread when the event loop is ready.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/thread.h"
#include "base/url.h"
#include "lib/states.h"
#include "shell/app.h"
#include "updater/update_run.h"

namespace velto::lib {

// What setup derives once from the start address.
struct StartValues {
  Url start;           // the parsed start address
  std::string origin;  // its origin's ASCII serialisation
  bool launch_checks;  // the start address writes back exactly as its text
};

// Parses the start address text and derives the origin text and the launch-check switch.
Result<StartValues> derive_start_values(std::string_view prod_url);
// derive_start_values, stopping the program with "PROD_URL is valid: " and the parser's error
// when the address does not parse.
StartValues start_values_or_stop(std::string_view prod_url);

// The application host, then the start address's host when it has one and it differs.
AllowedHosts make_allowed_hosts(const std::string& app_host, const Url& start);

Status setup_app(shell::AppHandle app);
// setup_app with the update run that the update checks drive (the program's own in setup_app),
// and the start values when the caller has derived them already (from the context's start
// address otherwise).
Status setup_app_with(shell::AppHandle app, updater::UpdateRun update_run,
                      std::optional<StartValues> derived = std::nullopt);

// Writes the message as one line and ends the process with the status.
[[noreturn]] void stop_program(std::string_view message, int status = 1);

// Starts a detached launch thread with the default stack size; a thread that cannot be started
// stops the program with "failed to spawn thread: " and the operating system's error.
void spawn_launch_thread(std::function<void()> body, ThreadOptions options = {});

}  // namespace velto::lib
