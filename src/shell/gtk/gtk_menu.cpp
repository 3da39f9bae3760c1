// Menus: the application menu bar as a GMenu model with one application action per item;
// accelerators in GTK's form ("CmdOrCtrl" is Control here); standard items with their usual
// behaviour on this desktop. Items this desktop has no counterpart for are left out.
#include "shell/gtk/gtk_internal.h"

namespace velto::shell::gtk {

namespace {

std::string key_name(const Accelerator& accelerator) {
  if (const auto* c = std::get_if<Accelerator::Character>(&accelerator.key)) {
    switch (c->c) {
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
        return std::string(1, c->c);  // a lower-case letter or a digit
    }
  }
  if (const auto* f = std::get_if<Accelerator::Function>(&accelerator.key)) {
    return "F" + std::to_string(f->number);
  }
  switch (std::get<Accelerator::Named>(accelerator.key)) {
    case Accelerator::Named::Space:
      return "space";
    case Accelerator::Named::Tab:
      return "Tab";
    case Accelerator::Named::Enter:
      return "Return";
    case Accelerator::Named::Escape:
      return "Escape";
    case Accelerator::Named::Backspace:
      return "BackSpace";
    case Accelerator::Named::Delete:
      return "Delete";
    case Accelerator::Named::Insert:
      return "Insert";
    case Accelerator::Named::Home:
      return "Home";
    case Accelerator::Named::End:
      return "End";
    case Accelerator::Named::PageUp:
      return "Page_Up";
    case Accelerator::Named::PageDown:
      return "Page_Down";
    case Accelerator::Named::Up:
      return "Up";
    case Accelerator::Named::Down:
      return "Down";
    case Accelerator::Named::Left:
      return "Left";
    case Accelerator::Named::Right:
      return "Right";
  }
  return "";
}

// The standard items this desktop offers, with their title and accelerator; none for those it
// has no counterpart for (they are left out of the bar).
struct StandardEntry {
  const char* title;
  const char* accel;  // null: none
};

std::optional<StandardEntry> standard_entry(StandardItem item) {
  switch (item) {
    case StandardItem::About:
      return StandardEntry{"About", nullptr};
    case StandardItem::Hide:
      return StandardEntry{"Hide", "<Control>h"};
    case StandardItem::Quit:
      return StandardEntry{"Quit", "<Control>q"};
    case StandardItem::CloseWindow:
      return StandardEntry{"Close Window", "<Control>w"};
    case StandardItem::Undo:
      return StandardEntry{"Undo", "<Control>z"};
    case StandardItem::Redo:
      return StandardEntry{"Redo", "<Control><Shift>z"};
    case StandardItem::Cut:
      return StandardEntry{"Cut", "<Control>x"};
    case StandardItem::Copy:
      return StandardEntry{"Copy", "<Control>c"};
    case StandardItem::Paste:
      return StandardEntry{"Paste", "<Control>v"};
    case StandardItem::SelectAll:
      return StandardEntry{"Select All", "<Control>a"};
    case StandardItem::Fullscreen:
      return StandardEntry{"Toggle Full Screen", "F11"};
    case StandardItem::Minimize:
      return StandardEntry{"Minimize", "<Control>m"};
    case StandardItem::Zoom:
      return StandardEntry{"Zoom", nullptr};
    case StandardItem::Services:
    case StandardItem::HideOthers:
    case StandardItem::ShowAll:
      return std::nullopt;
  }
  return std::nullopt;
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
  auto edit = [&](const char* command) {
    if (gw) webkit_web_view_execute_editing_command(win->view.get(), command);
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
    case StandardItem::Minimize:
      if (gw) gtk_window_iconify(gw);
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
      const std::optional<StandardEntry> standard = standard_entry(kind);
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
