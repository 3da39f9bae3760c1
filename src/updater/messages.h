// Everything the self-updater tells the user and the pages: the message for each result of a
// check, how it is shown (restart offer, message dialog, notification or nothing), the restart
// item's text after an installation and the event `update://ready`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/app.h"
#include "shell/menu.h"
#include "updater/state.h"

namespace velto::updater {

// What compose_update_message needs beside the outcome.
struct MessageContext {
  std::string running_version;  // the application's own version, as displayed
  bool manual = false;          // the user asked for the check
  bool first_cannot_update = false;
  bool first_needs_newer_macos = false;
  bool app_file_gone = false;  // after the check the running bundle is not at its path
};

// The two build settings that appear in the texts.
struct MessageSettings {
  std::string download_page;    // without a scheme, as a user would type it
  std::string support_address;  // e-mail address
};
MessageSettings message_settings(const shell::AppHandle& app);

// The message for an outcome; none for FailedEarlier and Busy.
std::optional<UpdateMessage> compose_update_message(const UpdateOutcome& outcome,
                                                    const MessageContext& context,
                                                    const MessageSettings& settings);
// The message for a failed check; its three flags are false.
UpdateMessage feed_error_message(UpdateErrorKind kind, const MessageSettings& settings);

inline constexpr std::string_view RESTART_NOW_LABEL = "Restart Now";
inline constexpr std::string_view LATER_LABEL = "Later";

// Shows the message of a check or not, by its flags and whether the user asked for the check.
// May block the calling thread on a dialog and may end with a restart of the application.
void report_update_result(const shell::AppHandle& app, bool manual, const UpdateMessage& message);
// A blocking message dialog on the main window (brought to the front, or only shown and
// restored), or a notification when there is no main window.
void show_message_dialog(const shell::AppHandle& app, bool bring_to_front, const std::string& title,
                         const std::string& text);
// A system notification; a failure is only written down.
void show_notification(const shell::AppHandle& app, const std::string& title,
                       const std::string& body);

// Change a menu item on the main thread and wait until it has been changed.
Status set_menu_item_text(const shell::AppHandle& app, const shell::MenuItem& item,
                          std::string text);
Status set_menu_item_enabled(const shell::AppHandle& app, const shell::MenuItem& item,
                             bool enabled);

// "Restart to Update to Velto {}" with the installed version.
std::string restart_item_text(std::string_view version);

inline constexpr std::string_view UPDATE_READY_EVENT = "update://ready";
// {"version": <version>}
nlohmann::json version_payload(const std::string& version);
// Emits `update://ready` with the payload to the application's listeners and to every page.
Status announce_update_ready(const shell::AppHandle& app, const nlohmann::json& payload);

}  // namespace velto::updater
