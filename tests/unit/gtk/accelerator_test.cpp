// Menu accelerators become GTK accelerators ("CmdOrCtrl" is Control): every accelerator the shell
// accepts has an equivalent that GTK takes.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "shell/gtk/gtk_internal.h"
#include "shell/menu.h"

namespace velto::shell::gtk {
namespace {

std::string gtk_form(const char* text) {
  Result<Accelerator> parsed = parse_accelerator(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? to_gtk_accelerator(*parsed) : "<unparsed>";
}

TEST(GtkAccelerator, TheApplicationMenusAcceleratorsMapToControl) {
  // Each accelerator as a menu item gives it, and its GTK form.
  const std::pair<const char*, const char*> cases[] = {
      {"CmdOrCtrl+R", "<Control>r"},
      {"CmdOrCtrl+Shift+R", "<Control><Shift>r"},
      {"CmdOrCtrl+,", "<Control>comma"},
      {"CmdOrCtrl+=", "<Control>equal"},
      {"CmdOrCtrl+-", "<Control>minus"},
      {"CmdOrCtrl+0", "<Control>0"},
      {"CmdOrCtrl+N", "<Control>n"},
      {"Ctrl++", "<Control>plus"},
      {"CommandOrControl+Plus", "<Control>plus"},
      {"CmdOrControl+R", "<Control>r"},
      {"CommandOrCtrl+R", "<Control>r"},
      {"Meta+K", "<Super>k"},
      {"Super+K", "<Super>k"},
      {"Option+F4", "<Alt>F4"},
      {"Alt+F4", "<Alt>F4"},
      {"Shift+Escape", "<Shift>Escape"},
      {"CmdOrCtrl+PageDown", "<Control>Page_Down"},
      {"Return", "Return"},
      {"CmdOrCtrl+\\", "<Control>backslash"},
  };
  for (const auto& [text, gtk] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(gtk_form(text), gtk);
  }
}

// Every key and every modifier of the grammar, through the one parser, gives a GTK accelerator
// that GTK itself reads back with a key.
TEST(GtkAccelerator, EveryKeyOfTheGrammarHasAnEquivalent) {
  std::vector<std::string> keys;
  for (char c = 'a'; c <= 'z'; ++c) keys.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c) keys.emplace_back(1, c);
  for (char c : std::string(",.=-/;'[]\\`+")) keys.emplace_back(1, c);
  for (const char* named :
       {"Space",  "Tab",    "Enter", "Return",  "Escape",    "Esc",       "Backspace",
        "Delete", "Insert", "Home",  "End",     "PageUp",    "PageDown",  "Up",
        "Down",   "Left",   "Right", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
        "Plus",   "F1",     "F12",   "F24"}) {
    keys.emplace_back(named);
  }
  for (const char* modifiers :
       {"", "CmdOrCtrl+", "Cmd+", "Ctrl+", "Alt+", "Shift+", "CmdOrCtrl+Alt+Shift+"}) {
    for (const std::string& key : keys) {
      const std::string text = modifiers + key;
      SCOPED_TRACE(text);
      Result<Accelerator> parsed = parse_accelerator(text);
      ASSERT_TRUE(parsed.ok());
      const std::string gtk = to_gtk_accelerator(*parsed);
      guint keyval = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(gtk.c_str(), &keyval, &mods);
      EXPECT_NE(keyval, 0u) << gtk;
    }
  }
}

}  // namespace
}  // namespace velto::shell::gtk
