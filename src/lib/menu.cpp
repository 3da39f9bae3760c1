/*
 * Declares the menu bar once, as a static table of submenus. The same table drives both building
 * and dispatch: install_app_menu builds the bar from it, and on_menu_event finds an item's action
 * by its id. The two update items are made apart by create_update_menu_items, so the caller keeps
 * their handles. install_app_menu puts those same items into the bar in place of new ones. The
 * zoom actions all go through one function that holds ZoomState's lock, clamps the new factor and
 * sends it to the web view.
 */
#include "lib/menu.h"

#include <cstdio>
#include <functional>

#include "base/log.h"
#include "lib/launch.h"
#include "lib/main_window.h"
#include "lib/states.h"
#include "updater/schedule.h"
#include "updater/state.h"

namespace velto::lib {

namespace {

using shell::Separator;
using shell::StandardItem;

std::optional<std::string> text_of(std::optional<std::string_view> accelerator) {
  if (!accelerator) return std::nullopt;
  // Copies the accelerator into an owned string, as create_menu_item takes.
  return std::string(*accelerator);
}

// "set_zoom(1.21) failed: " with the factor to two decimals.
std::string zoom_failed_line(double factor, const std::string& error) {
  char shown[64];
  // A factor such as 1.2100000001 is shown as "1.21".
  std::snprintf(shown, sizeof shown, "%.2f", factor);
  return "set_zoom(" + std::string(shown) + ") failed: " + error;
}

void zoom(const shell::AppHandle& app, const std::function<double(double)>& step) {
  ZoomState* state = app.try_state<ZoomState>();
  // Without a registered ZoomState, the zoom items do nothing.
  if (!state) return;
  auto zoom = state->zoom.lock();
  // A poisoned lock leaves the zoom unchanged.
  if (zoom.poisoned()) return;
  double factor = step(*zoom);
  // Clamped after the step, so repeated zoom-in past ZOOM_MAX keeps storing ZOOM_MAX, not a
  // growing factor.
  if (factor < ZOOM_MIN) factor = ZOOM_MIN;
  if (factor > ZOOM_MAX) factor = ZOOM_MAX;
  *zoom = factor;
  // The lock stays held across set_zoom, so two zoom steps reach the web view in order.
  if (auto main = app.get_window(std::string(MAIN_WINDOW_LABEL))) {
    if (Status set = main->set_zoom(factor); !set) {
      print_stderr(zoom_failed_line(factor, set.error().text()));
    }
  }
}

void navigate_to_app_page(const shell::AppHandle& app, const MenuHandlerState& state,
                          std::string_view path) {
  auto main = app.get_window(std::string(MAIN_WINDOW_LABEL));
  if (!main) return;
  // The path is appended to the origin as text, with no normalisation.
  Result<Url> target = Url::parse(state.origin + std::string(path));
  if (!target) {
    print_stderr("menu navigation to " + std::string(path) +
                 " skipped (bad URL): " + target.error().text());
  } else if (Status went = navigate_main_webview(*main, *target); !went) {
    print_stderr("menu navigation to " + std::string(path) + " failed: " + went.error().text());
  }
  (void)main->show();
  (void)main->set_focus();
}

void reload(const shell::AppHandle& app, const MenuHandlerState&) {
  auto main = app.get_window(std::string(MAIN_WINDOW_LABEL));
  if (!main) return;
  // Reloads whatever page is current and neither shows nor focuses, unlike force_reload, which
  // goes to the start address.
  if (Status reloaded = main->reload(); !reloaded) {
    print_stderr("reload failed: " + reloaded.error().text());
  }
}

void force_reload(const shell::AppHandle& app, const MenuHandlerState& state) {
  auto main = app.get_window(std::string(MAIN_WINDOW_LABEL));
  if (!main) return;
  if (Status went = navigate_main_webview(*main, state.start); !went) {
    print_stderr("force-reload navigate failed: " + went.error().text());
  }
  (void)main->show();
  (void)main->set_focus();
}

void zoom_in(const shell::AppHandle& app, const MenuHandlerState&) {
  zoom(app, zoom_in_step);
}
void zoom_out(const shell::AppHandle& app, const MenuHandlerState&) {
  zoom(app, zoom_out_step);
}
void zoom_reset(const shell::AppHandle& app, const MenuHandlerState&) {
  zoom(app, zoom_reset_step);
}

void new_chat(const shell::AppHandle& app, const MenuHandlerState& state) {
  navigate_to_app_page(app, state, "/chat");
}
void settings(const shell::AppHandle& app, const MenuHandlerState& state) {
  navigate_to_app_page(app, state, "/settings");
}

void check_for_updates(const shell::AppHandle& app, const MenuHandlerState& state) {
  if (auto updater = updater::updater_state(app)) {
    // Without updater state, the item does nothing.
    updater::start_manual_update_check(app, **updater, state.update_run);
  }
}

void restart_to_update(const shell::AppHandle& app, const MenuHandlerState&) {
  auto updater = updater::updater_state(app);
  // Restarts only once the updater's ready flag is set; otherwise the click is ignored.
  if (updater && (*updater)->ready.load()) app.restart();
}

// Kept as named constants, because create_update_menu_items and install_app_menu match these ids
// and reuse this text.
constexpr MenuItemSpec CHECK_FOR_UPDATES_ITEM{"check-for-updates", "Check for Updates…",
                                              std::nullopt, check_for_updates};
constexpr MenuItemSpec RESTART_TO_UPDATE_ITEM{"restart-to-update", "Restart to Update",
                                              std::nullopt, restart_to_update};

}  // namespace

const std::vector<SubmenuSpec>& app_menu_spec() {
  // A function-local static, built on the first call; the references that callers and
  // find_menu_item hold stay valid for the program's life.
  static const std::vector<SubmenuSpec> spec = {
      {"Velto",
       {StandardItem::About, Separator{},
        MenuItemSpec{"settings", "Settings…", "CmdOrCtrl+,", settings}, Separator{},
        CHECK_FOR_UPDATES_ITEM, RESTART_TO_UPDATE_ITEM, Separator{}, StandardItem::Services,
        Separator{}, StandardItem::Hide, StandardItem::HideOthers, StandardItem::ShowAll,
        Separator{}, StandardItem::Quit}},
      {"File",
       {MenuItemSpec{"new-chat", "New Chat", "CmdOrCtrl+N", new_chat}, Separator{},
        StandardItem::CloseWindow}},
      {"Edit",
       {StandardItem::Undo, StandardItem::Redo, Separator{}, StandardItem::Cut, StandardItem::Copy,
        StandardItem::Paste, StandardItem::SelectAll}},
      {"View",
       {MenuItemSpec{"reload", "Reload", "CmdOrCtrl+R", reload},
        MenuItemSpec{"force-reload", "Force Reload", "CmdOrCtrl+Shift+R", force_reload},
        Separator{}, MenuItemSpec{"zoom-in", "Zoom In", "CmdOrCtrl+=", zoom_in},
        MenuItemSpec{"zoom-out", "Zoom Out", "CmdOrCtrl+-", zoom_out},
        MenuItemSpec{"zoom-reset", "Actual Size", "CmdOrCtrl+0", zoom_reset}, Separator{},
        StandardItem::Fullscreen}},
      {"Window", {StandardItem::Minimize, StandardItem::Zoom}},
  };
  return spec;
}

namespace {

// The custom item of the bar with this id, if there is one.
const MenuItemSpec* find_menu_item(std::string_view id) {
  // A linear search; each custom id appears once in the table, so the first match is the only one.
  for (const SubmenuSpec& submenu : app_menu_spec()) {
    for (const MenuSpecEntry& slot : submenu.entries) {
      const auto* item = std::get_if<MenuItemSpec>(&slot);
      if (item && item->id == id) return item;
    }
  }
  return nullptr;
}

}  // namespace

Result<UpdateMenuItems> create_update_menu_items(const shell::AppHandle& app) {
  // Check for Updates starts enabled and Restart to Update disabled; neither has an accelerator.
  // The first failure is returned as it is.
  auto check = app.create_menu_item(std::string(CHECK_FOR_UPDATES_ITEM.id),
                                    std::string(CHECK_FOR_UPDATES_ITEM.text), true, std::nullopt);
  if (!check) return check.error();
  auto restart =
      app.create_menu_item(std::string(RESTART_TO_UPDATE_ITEM.id),
                           std::string(RESTART_TO_UPDATE_ITEM.text), false, std::nullopt);
  if (!restart) return restart.error();
  return UpdateMenuItems{*check, *restart};
}

Status install_app_menu(const shell::AppHandle& app, const UpdateMenuItems& update_items) {
  shell::MenuBar bar;
  for (const SubmenuSpec& submenu : app_menu_spec()) {
    shell::Submenu built{std::string(submenu.title), {}};
    for (const MenuSpecEntry& slot : submenu.entries) {
      if (const auto* item = std::get_if<MenuItemSpec>(&slot)) {
        // Matched by id so the bar holds the caller's two items rather than new ones.
        if (item->id == CHECK_FOR_UPDATES_ITEM.id) {
          built.entries.emplace_back(update_items.check);
        } else if (item->id == RESTART_TO_UPDATE_ITEM.id) {
          built.entries.emplace_back(update_items.restart);
        } else {
          // Every other custom item is created enabled, with its accelerator if it has one.
          auto made = app.create_menu_item(std::string(item->id), std::string(item->text), true,
                                           text_of(item->accelerator));
          // A failure returns before set_app_menu, so this call installs no bar.
          if (!made) return made.error();
          built.entries.emplace_back(*made);
        }
      } else if (const auto* standard = std::get_if<StandardItem>(&slot)) {
        built.entries.emplace_back(*standard);
      } else {
        // Any entry that is neither a custom item nor a standard item becomes a separator.
        built.entries.emplace_back(Separator{});
      }
    }
    bar.submenus.push_back(std::move(built));
  }
  return app.set_app_menu(std::move(bar));
}

double zoom_in_step(double old) {
  // Zoom out divides by the same ZOOM_STEP, so one step in and one step out return to the old
  // factor, rounding aside, unless clamping intervened.
  return old * ZOOM_STEP;
}
double zoom_out_step(double old) {
  return old / ZOOM_STEP;
}
double zoom_reset_step(double) {
  return ZOOM_RESET;
}

void on_menu_event(const shell::AppHandle& app, const MenuHandlerState& state,
                   const std::string& id) {
  // Ids not in the table are ignored, and so is any event from a standard item.
  if (const MenuItemSpec* item = find_menu_item(id)) item->action(app, state);
}

}  // namespace velto::lib
