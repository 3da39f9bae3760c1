// The application menu: its bar as one table of items (id, text, accelerator, action) that both
// builds the bar and answers the menu events, and the page zoom.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/url.h"
#include "shell/app.h"
#include "shell/menu.h"
#include "updater/update_run.h"

namespace velto::lib {

struct MenuHandlerState;
// What choosing a custom item does (main thread).
using MenuAction = void (*)(const shell::AppHandle& app, const MenuHandlerState& state);

// One custom item of the bar (every custom item is created enabled but "restart-to-update").
struct MenuItemSpec {
  std::string_view id;
  std::string_view text;
  std::optional<std::string_view> accelerator;
  MenuAction action;
};
// A place in a submenu: a custom item, a standard item or a separator.
using MenuSpecEntry = std::variant<MenuItemSpec, shell::StandardItem, shell::Separator>;
struct SubmenuSpec {
  std::string_view title;
  std::vector<MenuSpecEntry> entries;
};

// The five submenus in order, as the bar shows them.
const std::vector<SubmenuSpec>& app_menu_spec();

// Creates "check-for-updates" (enabled) and "restart-to-update" (disabled). Main thread.
struct UpdateMenuItems {
  shell::MenuItem check;
  shell::MenuItem restart;
};
Result<UpdateMenuItems> create_update_menu_items(const shell::AppHandle& app);

// Composes the bar from app_menu_spec(), with the two update items in their places, and installs
// it as the application menu. Main thread.
Status install_app_menu(const shell::AppHandle& app, const UpdateMenuItems& update_items);

// Zoom: step factor 1.1, kept between 0.5 and 2.0, reset to 1.0.
inline constexpr double ZOOM_STEP = 1.1;
inline constexpr double ZOOM_MIN = 0.5;
inline constexpr double ZOOM_MAX = 2.0;
inline constexpr double ZOOM_RESET = 1.0;
double zoom_in_step(double old);
double zoom_out_step(double old);
double zoom_reset_step(double old);

// What the menu handler keeps from setup.
struct MenuHandlerState {
  std::string origin;  // the start address's origin text
  Url start;           // the start address
  updater::UpdateRun update_run;
};

// The application's menu-event handler (main thread): runs the action of the item with this id
// in app_menu_spec(); ids it does not know are ignored.
void on_menu_event(const shell::AppHandle& app, const MenuHandlerState& state,
                   const std::string& id);

}  // namespace velto::lib
