// Menu accelerators in the shell's text form become GTK accelerators ("CmdOrCtrl" is Control).
#include <gtest/gtest.h>

#include "shell/gtk/gtk_internal.h"

namespace velto::shell::gtk {
namespace {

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
        Case{"CommandOrControl+Plus", "<Control>plus"}, Case{"Alt+F4", "<Alt>F4"},
        Case{"Shift+Escape", "<Shift>Escape"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_gtk_accelerator(c.text).value_or("<none>"), c.gtk);
  }
}

TEST(GtkAccelerator, TextsWithoutAnEquivalentAreRefused) {
  for (const char* text : {"", "Hyper+X", "CmdOrCtrl+F99", "CmdOrCtrl+Space+X", "CmdOrCtrl+é"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(to_gtk_accelerator(text).has_value());
  }
}

}  // namespace
}  // namespace velto::shell::gtk
