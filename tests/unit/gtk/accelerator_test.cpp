// Menu accelerators become GTK accelerators ("CmdOrCtrl" is Control): every accelerator the shell
// accepts has an equivalent that GTK takes.
#include <gtest/gtest.h>

#include <string>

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
  struct Case {
    const char* text;
    const char* gtk;
  };
  for (const Case& c :
       {Case{"CmdOrCtrl+R", "<Control>r"}, Case{"CmdOrCtrl+Shift+R", "<Control><Shift>r"},
        Case{"CmdOrCtrl+,", "<Control>comma"}, Case{"CmdOrCtrl+=", "<Control>equal"},
        Case{"CmdOrCtrl+-", "<Control>minus"}, Case{"CmdOrCtrl+0", "<Control>0"},
        Case{"CmdOrCtrl+N", "<Control>n"}, Case{"Ctrl++", "<Control>plus"},
        Case{"CommandOrControl+Plus", "<Control>plus"}, Case{"CmdOrControl+R", "<Control>r"},
        Case{"CommandOrCtrl+R", "<Control>r"}, Case{"Meta+K", "<Super>k"},
        Case{"Super+K", "<Super>k"}, Case{"Option+F4", "<Alt>F4"}, Case{"Alt+F4", "<Alt>F4"},
        Case{"Shift+Escape", "<Shift>Escape"}, Case{"CmdOrCtrl+PageDown", "<Control>Page_Down"},
        Case{"Return", "Return"}, Case{"CmdOrCtrl+\\", "<Control>backslash"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(gtk_form(c.text), c.gtk);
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
