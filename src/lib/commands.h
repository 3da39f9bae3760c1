// The application's page commands and its command dispatcher: the one table of the module
// "__app-acl__", which the shell reaches for every call whose key carries no "plugin:" prefix.
#pragma once

#include <string_view>

#include "shell/invoke.h"

namespace velto::lib {

// The seven commands: update_state, apple_sign_in, set_badge_count, set_window_title,
// auth_web_session, restart_to_update, take_pending_deep_links.
const shell::CommandTable& app_commands();

// The application's command dispatcher: true when the name is one of the seven (the command then
// answers the call); false leaves the call unanswered for the shell.
bool invoke_handler(shell::Invoke& call);

inline constexpr std::string_view NO_UPDATE_INSTALLED = "no update is installed";

// The commands that run inside the dispatcher call.
// {"version": <installed version>} while an installed update waits, else null.
void update_state(shell::Invoke& call);
// Restarts into the installed update; "no update is installed" when none waits.
void restart_to_update(shell::Invoke& call);
void set_badge_count(shell::Invoke& call);
void set_window_title(shell::Invoke& call);
void take_pending_deep_links(shell::Invoke& call);

}  // namespace velto::lib
