// The application's two page scripts, run at the start of every document of the main window's
// top-level frame, in this order: link interception, then title sync.
#pragma once

#include <string_view>

namespace velto::lib {

// Links with target "_blank" and window.open: an http or https address on another host (host name
// with port) goes to the default browser through the opener's open_url; everything else loads in
// place, where the navigation policy decides. window.open always returns null.
extern const std::string_view LINK_INTERCEPTION_SCRIPT;

// Reports the document's title with set_window_title whenever it changes: at start, on changes in
// the document's head, at load, and after history changes (in a zero-delay timer).
extern const std::string_view TITLE_SYNC_SCRIPT;

}  // namespace velto::lib
