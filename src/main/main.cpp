// The program's entry: the application's logic on the GTK/WebKitGTK window shell.
#include "base/process.h"
#include "lib/run.h"
#include "shell/gtk/gtk_backend.h"

int main() {
  // Taken now, before an update can move the running bundle aside.
  (void)velto::executable_path();
  velto::lib::run(velto::shell::make_gtk_backend);
}
