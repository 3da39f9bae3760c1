// The names both ends of the channels from a page to its view use: the window's web view in this
// process (gtk_webview.cpp) and the program's extension in the engine's web processes
// (web_extension/). Bridge calls, their replies and the page's events, and clicked download
// links travel as the engine's user messages.
#pragma once

namespace velto::shell::gtk {

// The private script world of the bridge, in the top-level frame only.
inline constexpr const char* BRIDGE_WORLD = "velto-bridge";
// The function the extension defines in that world: (text, callback) sends the text to the view
// and calls back with the view's answer, a text.
inline constexpr const char* BRIDGE_FUNCTION = "__veltoBridgePost";
// The name of the user message that carries a call, and of the answer to it.
inline constexpr const char* BRIDGE_MESSAGE = "velto-bridge-call";
// The other way: the user message that carries a message for the page, with the token of the
// document it is for ("(ss)"), and the function of the bridge script that takes the two.
inline constexpr const char* DELIVER_MESSAGE = "velto-bridge-deliver";
inline constexpr const char* DELIVER_FUNCTION = "__veltoDeliver";
// The private world of the download-link script, in every frame, the function the extension
// defines there, (address) with no answer, and the user message that carries the address.
inline constexpr const char* DOWNLOAD_LINK_WORLD = "velto-download-links";
inline constexpr const char* DOWNLOAD_LINK_FUNCTION = "__veltoDownloadLink";
inline constexpr const char* DOWNLOAD_LINK_MESSAGE = "velto-download-link";
// The revision of what travels between the two ends (these names, the call's text, the message's
// parameters). The view hands it to the extension when a web process starts; an extension of
// another revision (a program that kept running while an update put a newer bundle in its place)
// defines nothing. Raise it with every change to what travels.
inline constexpr const char* CHANNEL_REVISION = "1";
// The folder beside the program's executable that holds the extension, and the extension's file.
inline constexpr const char* WEB_EXTENSION_FOLDER = "web-extensions";
inline constexpr const char* WEB_EXTENSION_FILE = "velto-web-extension.so";

}  // namespace velto::shell::gtk
