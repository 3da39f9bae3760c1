// The real window shell backend: GTK 3 windows with WebKitGTK web views, D-Bus desktop services.
#pragma once

#include <memory>

#include "shell/backend.h"

namespace velto::shell {

// Must be called on the thread that will run the event loop (the process's main thread).
std::unique_ptr<Backend> make_gtk_backend(BackendOptions options);

}  // namespace velto::shell
