// Menus: the application menu bar as a GMenu model with one application action per item;
// accelerators in GTK's form ("CmdOrCtrl" is Control here); standard items with their usual
// behaviour on this desktop. Items this desktop has no counterpart for are left out.
#include "shell/gtk/gtk_internal.h"

namespace velto::shell::gtk {

namespace {

// The named keys by their names in GTK's accelerators.
struct NamedKeyName {
  Accelerator::Named key;
  const char* name;
};

constexpr NamedKeyName NAMED_KEY_NAMES[] = {
    {Accelerator::Named::Space, "space"},
    {Accelerator::Named::Tab, "Tab"},
    {Accelerator::Named::Enter, "Return"},
    {Accelerator::Named::Escape, "Escape"},
    {Accelerator::Named::Backspace, "BackSpace"},
    {Accelerator::Named::Delete, "Delete"},
    {Accelerator::Named::Insert, "Insert"},
    {Accelerator::Named::Home, "Home"},
    {Accelerator::Named::End, "End"},
    {Accelerator::Named::PageUp, "Page_Up"},
    {Accelerator::Named::PageDown, "Page_Down"},
    {Accelerator::Named::Up, "Up"},
    {Accelerator::Named::Down, "Down"},
    {Accelerator::Named::Left, "Left"},
    {Accelerator::Named::Right, "Right"},
};

std::string key_name(const Accelerator& accelerator) {
  if (const auto* c = std::get_if<Accelerator::Character>(&accelerator.key)) {
    // A lower-case letter, a digit or a punctuation key: GDK names the key of the character
    // ("comma", "bracketleft").
    const gchar* name = gdk_keyval_name(gdk_unicode_to_keyval(static_cast<guchar>(c->c)));
    return name ? name : std::string(1, c->c);
  }
  if (const auto* f = std::get_if<Accelerator::Function>(&accelerator.key)) {
    return "F" + std::to_string(f->number);
  }
  const Accelerator::Named named = std::get<Accelerator::Named>(accelerator.key);
  for (const NamedKeyName& k : NAMED_KEY_NAMES) {
    if (k.key == named) return k.name;
  }
  return "";
}

// The standard items this desktop offers, with their title and accelerator, and the web view's
// editing command for those that edit; those it has no counterpart for are not listed (they are
// left out of the bar).
struct StandardEntry {
  StandardItem item;
  const char* title;
  const char* accel;    // null: none
  const char* editing;  // null: not an editing command
};

constexpr StandardEntry STANDARD_ENTRIES[] = {
    {StandardItem::About, "About", nullptr, nullptr},
    {StandardItem::Hide, "Hide", "<Control>h", nullptr},
    {StandardItem::Quit, "Quit", "<Control>q", nullptr},
    {StandardItem::CloseWindow, "Close Window", "<Control>w", nullptr},
    {StandardItem::Undo, "Undo", "<Control>z", WEBKIT_EDITING_COMMAND_UNDO},
    {StandardItem::Redo, "Redo", "<Control><Shift>z", WEBKIT_EDITING_COMMAND_REDO},
    {StandardItem::Cut, "Cut", "<Control>x", WEBKIT_EDITING_COMMAND_CUT},
    {StandardItem::Copy, "Copy", "<Control>c", WEBKIT_EDITING_COMMAND_COPY},
    {StandardItem::Paste, "Paste", "<Control>v", WEBKIT_EDITING_COMMAND_PASTE},
    {StandardItem::SelectAll, "Select All", "<Control>a", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    {StandardItem::Fullscreen, "Toggle Full Screen", "F11", nullptr},
    {StandardItem::Minimize, "Minimize", "<Control>m", nullptr},
    {StandardItem::Zoom, "Zoom", nullptr, nullptr},
};

// Null for an item this desktop has no counterpart for.
const StandardEntry* standard_entry(StandardItem item) {
  for (const StandardEntry& entry : STANDARD_ENTRIES) {
    if (entry.item == item) return &entry;
  }
  return nullptr;
}

struct StandardAction {
  GtkBackend* backend;
  StandardItem item;
};

struct CustomAction {
  GtkBackend* backend;
  std::string id;
};

void on_custom_activate(GSimpleAction*, GVariant*, gpointer data) {
  auto* action = static_cast<CustomAction*>(data);
  if (AppEvents* host = action->backend->host()) host->on_menu_event(action->id);
}

void on_standard_activate(GSimpleAction*, GVariant*, gpointer data) {
  auto* sa = static_cast<StandardAction*>(data);
  GtkWin* win = sa->backend->active_window();
  GtkWindow* gw = win && !win->destroyed ? GTK_WINDOW(win->window.get()) : nullptr;
  if (const StandardEntry* entry = standard_entry(sa->item); entry && entry->editing) {
    if (gw) webkit_web_view_execute_editing_command(win->view.get(), entry->editing);
    return;
  }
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
    case StandardItem::Minimize:
      if (gw) gtk_window_iconify(gw);
      break;
    case StandardItem::Fullscreen:
      if (gw && win) {
        if (win->state & GDK_WINDOW_STATE_FULLSCREEN)
          gtk_window_unfullscreen(gw);
        else
          gtk_window_fullscreen(gw);
      }
      break;
    case StandardItem::Zoom:
      if (gw) {
        if (gtk_window_is_maximized(gw))
          gtk_window_unmaximize(gw);
        else
          gtk_window_maximize(gw);
      }
      break;
    case StandardItem::Undo:
    case StandardItem::Redo:
    case StandardItem::Cut:
    case StandardItem::Copy:
    case StandardItem::Paste:
    case StandardItem::SelectAll:
      break;  // editing commands, above
    case StandardItem::Services:
    case StandardItem::HideOthers:
    case StandardItem::ShowAll:
      break;  // never in the bar here
  }
}

// Menu labels read "_" as the mark of a mnemonic; a text shows as it is with each doubled.
std::string menu_label(const std::string& text) {
  std::string label;
  for (char c : text) {
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

GMenuItem* make_item(const std::string& text, const std::string& action,
                     const std::optional<std::string>& accel) {
  GMenuItem* item = g_menu_item_new(menu_label(text).c_str(), ("app." + action).c_str());
  if (accel) g_menu_item_set_attribute(item, "accel", "s", accel->c_str());
  return item;
}

}  // namespace

std::string to_gtk_accelerator(const Accelerator& accelerator) {
  std::string out;
  if (accelerator.primary || accelerator.control) out += "<Control>";
  if (accelerator.command) out += "<Super>";
  if (accelerator.shift) out += "<Shift>";
  if (accelerator.alt) out += "<Alt>";
  return out + key_name(accelerator);
}

void GtkBackend::add_menu_entries(GMenu* menu, const std::vector<MenuModelEntry>& entries) {
  GMenu* section = g_menu_new();
  auto flush = [&]() {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) {
      g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    }
    g_object_unref(section);
    section = g_menu_new();
  };
  for (const MenuModelEntry& entry : entries) {
    if (std::holds_alternative<Separator>(entry)) {
      flush();
    } else if (const auto* item = std::get_if<MenuModelItem>(&entry)) {
      MenuSlot& slot = add_slot(*item);
      slot.parent = section;  // sections stay alive inside the menu model
      slot.index = g_menu_model_get_n_items(G_MENU_MODEL(section));
      GMenuItem* gi = make_item(slot.text, slot.action, slot.accel);
      g_menu_append_item(section, gi);
      g_object_unref(gi);
    } else {
      const StandardItem kind = std::get<StandardItem>(entry);
      const StandardEntry* standard = standard_entry(kind);
      if (!standard) continue;
      const std::string action = "std-" + std::to_string(static_cast<int>(kind));
      if (!g_action_map_lookup_action(G_ACTION_MAP(app_.get()), action.c_str())) {
        GSimpleAction* ga = g_simple_action_new(action.c_str(), nullptr);
        g_signal_connect_data(
            ga, "activate", G_CALLBACK(on_standard_activate), new StandardAction{this, kind},
            [](gpointer p, GClosure*) { delete static_cast<StandardAction*>(p); },
            GConnectFlags(0));
        g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(ga));
        g_object_unref(ga);
        if (standard->accel) {
          const char* accels[] = {standard->accel, nullptr};
          gtk_application_set_accels_for_action(app_.get(), ("app." + action).c_str(), accels);
        }
      }
      GMenuItem* gi =
          make_item(standard->title, action,
                    standard->accel ? std::optional<std::string>(standard->accel) : std::nullopt);
      g_menu_append_item(section, gi);
      g_object_unref(gi);
    }
  }
  flush();
  g_object_unref(section);
}

GtkBackend::MenuSlot& GtkBackend::add_slot(const MenuModelItem& item) {
  MenuSlot slot;
  slot.text = item.text;
  if (item.accelerator) slot.accel = to_gtk_accelerator(*item.accelerator);
  slot.action = "item-" + std::to_string(next_action_++);
  slot.gaction = g_simple_action_new(slot.action.c_str(), nullptr);
  g_simple_action_set_enabled(slot.gaction, item.enabled);
  g_signal_connect_data(
      slot.gaction, "activate", G_CALLBACK(on_custom_activate), new CustomAction{this, item.id},
      [](gpointer p, GClosure*) { delete static_cast<CustomAction*>(p); }, GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(slot.gaction));
  g_object_unref(slot.gaction);  // the action map holds it
  if (slot.accel) {
    const char* accels[] = {slot.accel->c_str(), nullptr};
    gtk_application_set_accels_for_action(app_.get(), ("app." + slot.action).c_str(), accels);
  }
  return menu_items_.insert_or_assign(item.id, std::move(slot)).first->second;
}

Status GtkBackend::set_menu(const MenuModel& model) {
  if (!app_ || !menubar_) return err("the event loop is not running");
  // A new bar replaces the old one with its actions.
  for (const auto& [id, slot] : menu_items_) {
    g_action_map_remove_action(G_ACTION_MAP(app_.get()), slot.action.c_str());
  }
  menu_items_.clear();
  // The bar installed at start-up is filled in place: windows follow the changes of the model
  // they were made with, not a model set later.
  g_menu_remove_all(menubar_.get());
  for (const MenuModelSubmenu& sub : model.submenus) {
    GMenu* submenu = g_menu_new();
    add_menu_entries(submenu, sub.entries);
    g_menu_append_submenu(menubar_.get(), menu_label(sub.title).c_str(), G_MENU_MODEL(submenu));
    g_object_unref(submenu);
  }
  return {};
}

// Items that are in no bar have nothing to change here.
Status GtkBackend::set_menu_item_text(const std::string& id, const std::string& text) {
  auto it = menu_items_.find(id);
  if (it == menu_items_.end()) return {};
  MenuSlot& slot = it->second;
  slot.text = text;
  // Menu model items cannot change: replace the item in place.
  GMenuItem* gi = make_item(slot.text, slot.action, slot.accel);
  g_menu_remove(slot.parent, slot.index);
  g_menu_insert_item(slot.parent, slot.index, gi);
  g_object_unref(gi);
  return {};
}

Status GtkBackend::set_menu_item_enabled(const std::string& id, bool enabled) {
  auto it = menu_items_.find(id);
  if (it == menu_items_.end()) return {};
  g_simple_action_set_enabled(it->second.gaction, enabled);
  return {};
}

}  // namespace velto::shell::gtk
