// The shell's components and the operations the application calls on them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/app.h"

namespace velto::shell {

// Window-state component settings: which properties it remembers, in which file.
struct WindowStateSettings {
  std::string filename = ".window-state.json";
  bool remember_size = true;
  bool remember_position = true;
  bool remember_maximized = true;
  bool remember_visible = true;
  bool remember_decorations = true;
  bool remember_fullscreen = true;
};

std::unique_ptr<Component> make_update_component();

// The update component's settings from the configuration ("updater"): feed endpoints, the
// update-signature public key (Base64 of the key file) and the signed-version rule. The
// endpoints are kept as written; the updater reports one it cannot use when it checks.
struct UpdateSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool require_signed_version = false;
};
// The registered settings, or null when the configuration has none.
const UpdateSettings* update_settings(AppHandle app);
std::unique_ptr<Component> make_dialog_component();
std::unique_ptr<Component> make_deep_link_component();
std::unique_ptr<Component> make_window_state_component(WindowStateSettings settings);
std::unique_ptr<Component> make_opener_component();
std::unique_ptr<Component> make_notification_component();

// Dialog: a message dialog attached to a window. blocking_show blocks the calling thread (never
// the main thread) until the user answers; true for the accept button.
struct MessageDialog {
  std::string title;
  std::string text;
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
  std::optional<Window> parent;
};
bool blocking_show(AppHandle app, MessageDialog dialog);

// Notification: a system notification with title and body.
Status show_system_notification(AppHandle app, const std::string& title, const std::string& body);

// Opener: hand a URL to the user's default application; show a file selected in the file manager.
Status open_url(AppHandle app, const std::string& url);
Status reveal_item_in_dir(AppHandle app, const std::filesystem::path& path);

// Deep link: the listener receives the payload of every "deep-link://new-url" event (a JSON array
// of URL texts).
void on_open_url(AppHandle app, std::function<void(const std::string& payload_json)> listener);

}  // namespace velto::shell
