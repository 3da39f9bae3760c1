// The program's entry: the application's logic on the GTK/WebKitGTK window shell.
#include "lib/run.h"
#include "shell/gtk/gtk_backend.h"

int main() {
  velto::lib::run(velto::shell::make_gtk_backend());
}
