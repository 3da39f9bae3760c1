// Menus: custom items with id, text and accelerator ("CmdOrCtrl+R" form), standard items with
// system behaviour, separators, submenus and the application menu bar.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// A keyboard accelerator, parsed once from the text form ("CmdOrCtrl+Shift+R", "CmdOrCtrl+,",
// "CmdOrCtrl+="): modifiers joined by "+", then one key. Modifier and key names are matched
// without regard to case. Every accelerator that parses has an equivalent in every backend.
struct Accelerator {
  // A printable key: a lower-case ASCII letter, a digit or one of , . = - / ; ' [ ] \ ` +
  struct Character {
    char c;
    bool operator==(const Character&) const = default;
  };
  enum class Named {
    Space,
    Tab,
    Enter,
    Escape,
    Backspace,
    Delete,
    Insert,
    Home,
    End,
    PageUp,
    PageDown,
    Up,
    Down,
    Left,
    Right,
  };
  // F1 to F24.
  struct Function {
    int number;
    bool operator==(const Function&) const = default;
  };

  bool primary = false;  // "CmdOrCtrl" (and its long forms): Command on macOS, Control elsewhere
  bool command = false;  // "Cmd", "Command", "Super", "Meta"
  bool control = false;  // "Ctrl", "Control"
  bool shift = false;    // "Shift"
  bool alt = false;      // "Alt", "Option"
  std::variant<Character, Named, Function> key = Character{'a'};

  bool operator==(const Accelerator&) const = default;
};

// The accelerator of a text, or the error that names what is wrong with it.
Result<Accelerator> parse_accelerator(std::string_view text);
// The canonical text form ("CmdOrCtrl+Shift+R"); it parses back to the same value.
std::string accelerator_text(const Accelerator& accelerator);

// A custom menu item made by AppHandle::create_menu_item. The handle is copyable; the item's
// state lives in the application. Changing it (set_enabled, set_text) happens on the main thread
// only: other threads hand a closure to AppHandle::run_on_main_thread. Reading it works anywhere.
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

struct Separator {
  bool operator==(const Separator&) const = default;
};
using MenuEntry = std::variant<MenuItem, StandardItem, Separator>;

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
};

// The application menu bar as the application composes it.
struct MenuBar {
  std::vector<Submenu> submenus;
};

// The menu bar as a backend gets it: plain values, each custom item with its whole state. Later
// changes of an item reach the backend by id (Backend::set_menu_item_enabled / _text).
struct MenuModelItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<Accelerator> accelerator;
  bool operator==(const MenuModelItem&) const = default;
};
using MenuModelEntry = std::variant<MenuModelItem, StandardItem, Separator>;
struct MenuModelSubmenu {
  std::string title;
  std::vector<MenuModelEntry> entries;
  bool operator==(const MenuModelSubmenu&) const = default;
};
struct MenuModel {
  std::vector<MenuModelSubmenu> submenus;
  bool operator==(const MenuModel&) const = default;
};

}  // namespace velto::shell
