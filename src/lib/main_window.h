// The main window "main": its user agent, its attributes and handlers, its background under a
// dark appearance, and the one way every part of the program brings it forward.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "lib/states.h"
#include "lib/window_frame.h"
#include "lib/window_title.h"
#include "shell/app.h"
#include "shell/types.h"
#include "shell/window.h"

namespace velto::lib {

inline constexpr std::string_view MAIN_WINDOW_LABEL = shell::MAIN_WINDOW_LABEL;
inline constexpr std::string_view MAIN_WINDOW_TITLE = APP_NAME;
inline constexpr std::string_view SHELL_UA =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "VeltoShell/1.0 (desktop)";
inline constexpr std::string_view STORE_IDENTIFIER = "ai.morvanto.velto";
inline constexpr shell::Rgba LIGHT_BACKGROUND{250, 249, 247, 255};
inline constexpr shell::Rgba DARK_BACKGROUND{10, 10, 10, 255};

// SHELL_UA, then the distribution channel ("mas" for the store build, else "dmg") and the
// application's version.
std::string compose_user_agent(std::string_view identifier, std::string_view version);

// What the main window and its handlers are made from.
struct MainWindowParts {
  Url start;
  std::optional<WindowFrame> frame;
  std::string user_agent;
  AllowedHosts hosts;
  std::shared_ptr<BrowserHandoffGate> gate;
  std::shared_ptr<PageLoadedFlag> page_loaded;
};

// The window's full description, handlers included.
shell::WindowSpec main_window_spec(const shell::AppHandle& app, const MainWindowParts& parts);
Result<shell::Window> build_main_window(const shell::AppHandle& app, const MainWindowParts& parts);
// Under a dark appearance, switches the window's and then the web view's background to dark.
void apply_dark_appearance(const shell::Window& window);

// The application-wide window-event handler, for every window: the frame memory
// (remember_window_frame), then a close request hides the window instead of closing it, and a
// window that gains focus clears the dock badge.
void on_main_window_event(shell::Window& window, shell::WindowEvent& event);

// Shows, restores and focuses "main" when it exists. Safe from any thread.
using shell::bring_main_window_to_front;

}  // namespace velto::lib
