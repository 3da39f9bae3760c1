// Menus: the application menu bar as a GMenu model with one application action per item;
// accelerators in GTK's form ("CmdOrCtrl" is Control here); standard items with their usual
// behaviour on this desktop.
#include <algorithm>
#include <cctype>

#include "base/ascii.h"
#include "base/log.h"
#include "shell/gtk/gtk_internal.h"

namespace velto::shell::gtk {

namespace {

std::optional<std::string> key_name(const std::string& key) {
  if (key.size() == 1) {
    unsigned char c = static_cast<unsigned char>(key[0]);
    if (std::isalnum(c)) return std::string(1, ascii_lower(key[0]));
    switch (c) {
      case ',':
        return "comma";
      case '.':
        return "period";
      case '=':
        return "equal";
      case '-':
        return "minus";
      case '+':
        return "plus";
      case '/':
        return "slash";
      case '\\':
        return "backslash";
      case ';':
        return "semicolon";
      case '\'':
        return "apostrophe";
      case '[':
        return "bracketleft";
      case ']':
        return "bracketright";
      case '`':
        return "grave";
      default:
        return std::nullopt;
    }
  }
  std::string k = ascii_lower(key);
  static const std::pair<const char*, const char*> named[] = {
      {"plus", "plus"},      {"minus", "minus"},     {"space", "space"},
      {"tab", "Tab"},        {"enter", "Return"},    {"return", "Return"},
      {"escape", "Escape"},  {"esc", "Escape"},      {"backspace", "BackSpace"},
      {"delete", "Delete"},  {"insert", "Insert"},   {"home", "Home"},
      {"end", "End"},        {"pageup", "Page_Up"},  {"pagedown", "Page_Down"},
      {"up", "Up"},          {"down", "Down"},       {"left", "Left"},
      {"right", "Right"},    {"arrowup", "Up"},      {"arrowdown", "Down"},
      {"arrowleft", "Left"}, {"arrowright", "Right"}};
  for (const auto& [from, to] : named)
    if (k == from) return std::string(to);
  if (k.size() >= 2 && k[0] == 'f' && std::all_of(k.begin() + 1, k.end(), ::isdigit)) {
    int n = std::stoi(k.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

const char* standard_label(StandardItem item) {
  switch (item) {
    case StandardItem::About:
      return "About";
    case StandardItem::Services:
      return "Services";
    case StandardItem::Hide:
      return "Hide";
    case StandardItem::HideOthers:
      return "Hide Others";
    case StandardItem::ShowAll:
      return "Show All";
    case StandardItem::Quit:
      return "Quit";
    case StandardItem::CloseWindow:
      return "Close Window";
    case StandardItem::Undo:
      return "Undo";
    case StandardItem::Redo:
      return "Redo";
    case StandardItem::Cut:
      return "Cut";
    case StandardItem::Copy:
      return "Copy";
    case StandardItem::Paste:
      return "Paste";
    case StandardItem::SelectAll:
      return "Select All";
    case StandardItem::Fullscreen:
      return "Toggle Full Screen";
    case StandardItem::Minimize:
      return "Minimize";
    case StandardItem::Zoom:
      return "Zoom";
  }
  return "";
}

const char* standard_accel(StandardItem item) {
  switch (item) {
    case StandardItem::Quit:
      return "<Control>q";
    case StandardItem::CloseWindow:
      return "<Control>w";
    case StandardItem::Undo:
      return "<Control>z";
    case StandardItem::Redo:
      return "<Control><Shift>z";
    case StandardItem::Cut:
      return "<Control>x";
    case StandardItem::Copy:
      return "<Control>c";
    case StandardItem::Paste:
      return "<Control>v";
    case StandardItem::SelectAll:
      return "<Control>a";
    case StandardItem::Fullscreen:
      return "F11";
    case StandardItem::Minimize:
      return "<Control>m";
    case StandardItem::Hide:
      return "<Control>h";
    default:
      return nullptr;
  }
}

struct StandardAction {
  GtkBackend* backend;
  StandardItem item;
};

void on_custom_activate(GSimpleAction*, GVariant*, gpointer data) {
  auto* pair = static_cast<std::pair<GtkBackend*, std::string>*>(data);
  if (BackendHost* host = pair->first->host()) host->on_menu_event(pair->second);
}

void on_standard_activate(GSimpleAction*, GVariant*, gpointer data) {
  auto* sa = static_cast<StandardAction*>(data);
  GtkWin* win = sa->backend->active_window();
  GtkWindow* gw = win && win->window ? GTK_WINDOW(win->window) : nullptr;
  auto edit = [&](const char* command) {
    if (win && win->view) webkit_web_view_execute_editing_command(win->view, command);
  };
  switch (sa->item) {
    case StandardItem::About:
      gtk_show_about_dialog(gw, "program-name", g_get_application_name(), nullptr);
      break;
    case StandardItem::Quit:
      sa->backend->quit();
      break;
    case StandardItem::CloseWindow:
      if (gw) gtk_window_close(gw);
      break;
    case StandardItem::Hide:
      if (gw) gtk_window_iconify(gw);
      break;
    case StandardItem::ShowAll:
      if (gw) gtk_window_present(gw);
      break;
    case StandardItem::Undo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case StandardItem::Redo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case StandardItem::Cut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case StandardItem::Copy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case StandardItem::Paste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case StandardItem::SelectAll:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case StandardItem::Fullscreen:
      if (gw && win) {
        if (win->state & GDK_WINDOW_STATE_FULLSCREEN)
          gtk_window_unfullscreen(gw);
        else
          gtk_window_fullscreen(gw);
      }
      break;
    case StandardItem::Minimize:
      if (gw) gtk_window_iconify(gw);
      break;
    case StandardItem::Zoom:
      if (gw) {
        if (gtk_window_is_maximized(gw))
          gtk_window_unmaximize(gw);
        else
          gtk_window_maximize(gw);
      }
      break;
    case StandardItem::Services:
    case StandardItem::HideOthers:
      break;  // nothing on this desktop (not shown)
  }
}

GMenuItem* make_item(const std::string& text, const std::string& action,
                     const std::optional<std::string>& accel) {
  GMenuItem* item = g_menu_item_new(text.c_str(), ("app." + action).c_str());
  if (accel) g_menu_item_set_attribute(item, "accel", "s", accel->c_str());
  return item;
}

}  // namespace

std::optional<std::string> to_gtk_accelerator(std::string_view accelerator) {
  std::string text(accelerator);
  if (text.empty()) return std::nullopt;
  std::vector<std::string> parts;
  // The key is what follows the last "+" that separates; a trailing "+" is the key itself.
  size_t start = 0;
  while (start < text.size()) {
    size_t plus = text.find('+', start);
    if (plus == std::string::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    if (plus == start) {  // "+" as the key ("Ctrl++")
      parts.push_back("+");
      start = plus + 1;
      if (start < text.size() && text[start] == '+') ++start;
      continue;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
    if (start == text.size()) parts.push_back("+");
  }
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = ascii_lower(parts[i]);
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control") {
      out += "<Control>";
    } else if (m == "cmd" || m == "command" || m == "super" || m == "meta") {
      out += "<Super>";
    } else if (m == "shift") {
      out += "<Shift>";
    } else if (m == "alt" || m == "option") {
      out += "<Alt>";
    } else {
      return std::nullopt;
    }
  }
  auto key = key_name(parts.back());
  if (!key) return std::nullopt;
  out += *key;
  guint keyval = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(out.c_str(), &keyval, &mods);
  if (keyval == 0) return std::nullopt;
  return out;
}

void GtkBackend::add_menu_entries(GMenu* menu, const std::vector<MenuEntry>& entries) {
  GMenu* section = g_menu_new();
  auto flush = [&]() {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
      g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    }
    g_object_unref(section);
    section = g_menu_new();
  };
  for (const MenuEntry& entry : entries) {
    if (std::holds_alternative<Separator>(entry)) {
      flush();
    } else if (const auto* item = std::get_if<MenuItem>(&entry)) {
      MenuSlot* found = slot_for(item->id());
      if (!found) continue;
      MenuSlot& slot = *found;
      slot.parent = section;  // sections stay alive inside the menu model
      slot.index = g_menu_model_get_n_items(G_MENU_MODEL(section));
      GMenuItem* gi = make_item(slot.text, slot.action, slot.accel);
      g_menu_append_item(section, gi);
      g_object_unref(gi);
    } else {
      StandardItem kind = std::get<StandardItem>(entry);
      if (kind == StandardItem::Services || kind == StandardItem::HideOthers) continue;
      std::string action = "std-" + std::to_string(static_cast<int>(kind));
      if (!g_action_map_lookup_action(G_ACTION_MAP(app_), action.c_str())) {
        GSimpleAction* ga = g_simple_action_new(action.c_str(), nullptr);
        g_signal_connect_data(
            ga, "activate", G_CALLBACK(on_standard_activate), new StandardAction{this, kind},
            [](gpointer p, GClosure*) { delete static_cast<StandardAction*>(p); },
            GConnectFlags(0));
        g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(ga));
        g_object_unref(ga);
        if (const char* accel = standard_accel(kind)) {
          const char* accels[] = {accel, nullptr};
          gtk_application_set_accels_for_action(app_, ("app." + action).c_str(), accels);
        }
      }
      const char* accel = standard_accel(kind);
      GMenuItem* gi = make_item(standard_label(kind), action,
                                accel ? std::optional<std::string>(accel) : std::nullopt);
      g_menu_append_item(section, gi);
      g_object_unref(gi);
    }
  }
  flush();
  g_object_unref(section);
}

GtkBackend::MenuSlot* GtkBackend::slot_for(const std::string& id) {
  auto it = menu_items_.find(id);
  if (it != menu_items_.end()) return &it->second;
  std::optional<MenuItemState> state = host_ ? host_->menu_item(id) : std::nullopt;
  if (!state) return nullptr;
  std::optional<std::string> accel;
  if (state->accelerator) {
    accel = to_gtk_accelerator(*state->accelerator);
    if (!accel)
      print_stderr("menu item " + id + ": accelerator " + *state->accelerator +
                   " has no equivalent here");
  }
  MenuSlot slot;
  slot.id = id;
  slot.text = state->text;
  slot.accel = accel;
  slot.action = "item-" + std::to_string(next_action_++);
  slot.gaction = g_simple_action_new(slot.action.c_str(), nullptr);
  g_simple_action_set_enabled(slot.gaction, state->enabled);
  g_signal_connect_data(
      slot.gaction, "activate", G_CALLBACK(on_custom_activate),
      new std::pair<GtkBackend*, std::string>(this, id),
      [](gpointer p, GClosure*) { delete static_cast<std::pair<GtkBackend*, std::string>*>(p); },
      GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(slot.gaction));
  g_object_unref(slot.gaction);  // the action map holds it
  if (accel) {
    const char* accels[] = {accel->c_str(), nullptr};
    gtk_application_set_accels_for_action(app_, ("app." + slot.action).c_str(), accels);
  }
  return &menu_items_.emplace(id, std::move(slot)).first->second;
}

Status GtkBackend::set_menu(const MenuBar& bar) {
  if (!app_ || !menubar_) return err("the event loop is not running");
  for (const Submenu& sub : bar.submenus) {
    for (const MenuEntry& entry : sub.entries) {
      const auto* item = std::get_if<MenuItem>(&entry);
      if (item && !slot_for(item->id())) return err("unknown menu item " + item->id());
    }
  }
  // The bar installed at start-up is filled in place: windows follow the changes of the model
  // they were made with, not a model set later.
  g_menu_remove_all(menubar_);
  for (const Submenu& sub : bar.submenus) {
    GMenu* submenu = g_menu_new();
    add_menu_entries(submenu, sub.entries);
    g_menu_append_submenu(menubar_, sub.title.c_str(), G_MENU_MODEL(submenu));
    g_object_unref(submenu);
  }
  return {};
}

// Items not placed in a bar yet are the core's alone; they are made when the bar is installed.
Status GtkBackend::set_menu_item_text(const std::string& id, const std::string& text) {
  auto it = menu_items_.find(id);
  if (it == menu_items_.end()) return {};
  MenuSlot& slot = it->second;
  slot.text = text;
  if (slot.parent) {
    // Menu model items cannot change: replace the item in place.
    GMenuItem* gi = make_item(slot.text, slot.action, slot.accel);
    g_menu_remove(slot.parent, slot.index);
    g_menu_insert_item(slot.parent, slot.index, gi);
    g_object_unref(gi);
  }
  return {};
}

Status GtkBackend::set_menu_item_enabled(const std::string& id, bool enabled) {
  auto it = menu_items_.find(id);
  if (it == menu_items_.end()) return {};
  g_simple_action_set_enabled(it->second.gaction, enabled);
  return {};
}

Result<bool> GtkBackend::menu_item_enabled(const std::string& id) {
  if (auto it = menu_items_.find(id); it != menu_items_.end()) {
    return static_cast<bool>(g_action_get_enabled(G_ACTION(it->second.gaction)));
  }
  if (auto state = host_ ? host_->menu_item(id) : std::nullopt) return state->enabled;
  return err("unknown menu item " + id);
}

Result<std::string> GtkBackend::menu_item_text(const std::string& id) {
  if (auto it = menu_items_.find(id); it != menu_items_.end()) return it->second.text;
  if (auto state = host_ ? host_->menu_item(id) : std::nullopt) return state->text;
  return err("unknown menu item " + id);
}

}  // namespace velto::shell::gtk
