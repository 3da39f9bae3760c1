// The names both ends of the command bridge's channel use: the window's web view in this process
// (gtk_webview.cpp) and the program's extension in the engine's web processes (web_extension/).
// Calls travel as the engine's user messages between a page and its view.
#pragma once

namespace velto::shell::gtk {

// The private script world of the bridge, in the top-level frame only.
inline constexpr const char* BRIDGE_WORLD = "velto-bridge";
// The function the extension defines in that world: (text, callback) sends the text to the view
// and calls back with the view's answer, a text.
inline constexpr const char* BRIDGE_FUNCTION = "__veltoBridgePost";
// The name of the user message that carries a call, and of the answer to it.
inline constexpr const char* BRIDGE_MESSAGE = "velto-bridge-call";
// The folder beside the program's executable that holds the extension, and the extension's file.
inline constexpr const char* WEB_EXTENSION_FOLDER = "web-extensions";
inline constexpr const char* WEB_EXTENSION_FILE = "velto-web-extension.so";

}  // namespace velto::shell::gtk
