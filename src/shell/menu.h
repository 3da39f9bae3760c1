// Menus: custom items with id, text and accelerator ("CmdOrCtrl+R" form), standard items with
// system behaviour, separators, submenus and the application menu bar.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace velto::shell {

class AppCore;

enum class StandardItem {
  About,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Fullscreen,
  Minimize,
  Zoom,
};

// A custom menu item. The handle is copyable; changing it (set_enabled, set_text) happens on the
// main thread only: other threads hand a closure to AppHandle::run_on_main_thread.
class MenuItem {
 public:
  MenuItem(std::shared_ptr<AppCore> core, std::string id);
  const std::string& id() const { return id_; }
  Status set_enabled(bool enabled) const;
  Status set_text(std::string text) const;
  Result<bool> is_enabled() const;
  Result<std::string> text() const;

 private:
  std::shared_ptr<AppCore> core_;
  std::string id_;
};

// What the shell knows of a custom item (backends build the bar's items from it).
struct MenuItemState {
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

struct Separator {};
using MenuEntry = std::variant<MenuItem, StandardItem, Separator>;

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
};

struct MenuBar {
  std::vector<Submenu> submenus;
};

// Checks an accelerator text such as "CmdOrCtrl+Shift+R", "CmdOrCtrl+," or "CmdOrCtrl+=".
Status validate_accelerator(std::string_view accelerator);

}  // namespace velto::shell
