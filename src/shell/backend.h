// The seam between the shell's core (app handle, windows, bridge, components) and a backend
// (GTK/WebKitGTK for real, headless for tests). The core owns all threading rules: it calls the
// backend's main-thread operations only on the main thread and reaches it from other threads
// through post(). Backends never see the application's types.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/invoke.h"
#include "shell/menu.h"
#include "shell/types.h"
#include "shell/window.h"

namespace velto {
struct AppContext;
}

namespace velto::shell {

// The name of the shell's local asset scheme; its pages are served at host "localhost".
inline constexpr std::string_view LOCAL_SCHEME = "velto-app";

// What the core offers the backend. Called on the main thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // The event loop is ready (called once, before any run event). The core runs the setup
  // callback and then delivers the run event Ready itself; a Ready that the backend also passes
  // to on_run_event is ignored.
  virtual void on_ready() = 0;
  virtual void on_run_event(RunEvent event) = 0;
  // After the call, event.close_prevented() tells whether a CloseRequested window stays open.
  virtual void on_window_event(const std::string& label, WindowEvent& event) = 0;
  // The web view's events, for the handlers of the window's WindowSpec (the backend reports them
  // here and never calls those handlers itself; the core adds the Window handle and its own
  // bookkeeping, such as dropping a page's event handlers when a new page starts loading).
  // Navigation of any frame: true lets it go on. Only addresses that parse reach it.
  virtual bool on_navigation(const std::string& label, const Url& target) = 0;
  // Page loads of the top-level frame.
  virtual void on_page_load(const std::string& label, const Url& url, PageLoadEvent event) = 0;
  // Requested: true goes on with event's (possibly replaced) destination, false cancels.
  virtual bool on_download(const std::string& label, DownloadEvent& event) = 0;
  // The top-level page is gone: its content process ended, or its load failed after it was
  // committed (not when it was only cancelled). `detail`: the engine's error text of the load.
  virtual void on_page_gone(const std::string& /*label*/, PageGone /*reason*/,
                            const std::string& /*detail*/) {}
  // One question per kind: a request for camera and microphone together is asked as two
  // questions (microphone first) and allowed only when both are allowed.
  virtual PermissionDecision on_media_permission(const std::string& label, MediaKind kind) = 0;
  virtual void on_menu_event(const std::string& id) = 0;
  // A message from the page API of a window's top-level page, with the page it came from.
  virtual void on_page_message(const std::string& label, const CallingPage& page,
                               std::string message) = 0;
  // The system opened the application with URLs (deep links).
  virtual void on_open_urls(std::vector<std::string> urls) = 0;
  // The local asset scheme asks for a path ("/offline.html"); none: not found.
  virtual std::optional<std::string> asset(std::string_view path) = 0;
  // The context the application was built from: a backend takes from it what it must know
  // before the loop starts (identifier for single instance and the desktop entry, name, the
  // test build's trusted certificate). Null when there is none.
  virtual const AppContext* app_context() const { return nullptr; }
};

struct MessageDialogSpec {
  std::string title;
  std::string text;
  std::optional<std::string> ok_label;      // none: the backend's default single button
  std::optional<std::string> cancel_label;  // present: a second, cancelling button
  std::optional<std::string> parent_label;
};

struct BackendWindowSpec {
  WindowSpec window;
  // Page-API scripts, injected before window.init_scripts in the top-level frame only.
  std::vector<std::string> page_api_scripts;
  // The per-launch invoke key the page API attaches to every call.
  std::string invoke_key;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Any thread. False once the event loop has ended.
  virtual bool post(std::function<void()> task) = 0;
  virtual bool is_main_thread() const = 0;

  // Main thread. Runs the loop until quit(); calls host.on_ready() once when ready and
  // host.on_run_event for every run event (the last one is Exit).
  virtual void run(BackendHost& host) = 0;
  virtual void quit() = 0;

  virtual Status create_window(BackendWindowSpec spec) = 0;
  virtual bool has_window(const std::string& label) const = 0;

  // Window operations (main thread).
  virtual Status show(const std::string& label) = 0;
  virtual Status hide(const std::string& label) = 0;
  virtual Status unminimize(const std::string& label) = 0;
  virtual Status set_focus(const std::string& label) = 0;
  virtual Status set_title(const std::string& label, const std::string& title) = 0;
  virtual Status set_background_color(const std::string& label, Rgba color) = 0;
  virtual Status set_maximized(const std::string& label, bool maximized) = 0;
  virtual Status set_decorations(const std::string& label, bool decorated) = 0;
  virtual Result<bool> is_visible(const std::string& label) = 0;
  virtual Result<bool> is_fullscreen(const std::string& label) = 0;
  virtual Result<bool> is_minimized(const std::string& label) = 0;
  virtual Result<bool> is_maximized(const std::string& label) = 0;
  virtual Result<bool> is_decorated(const std::string& label) = 0;
  virtual Result<double> scale_factor(const std::string& label) = 0;
  virtual Result<PhysicalSize> inner_size(const std::string& label) = 0;
  virtual Result<PhysicalPosition> outer_position(const std::string& label) = 0;
  virtual Result<Theme> theme(const std::string& label) = 0;
  virtual Result<std::string> title(const std::string& label) = 0;

  // Web view operations (main thread).
  virtual Status navigate(const std::string& label, const Url& url) = 0;
  virtual Status reload(const std::string& label) = 0;
  virtual Status set_zoom(const std::string& label, double factor) = 0;
  virtual Status set_webview_background_color(const std::string& label, Rgba color) = 0;
  virtual Result<std::string> webview_url(const std::string& label) = 0;
  // Delivers a JSON message (a reply or an event) to the page API of the window's top page, but
  // only while that page is still the document `document` (CallingPage::document); a message for
  // a document that has gone is dropped.
  virtual Status send_to_page(const std::string& label, const std::string& document,
                              std::string json_message) = 0;
  // Delivers the reply to call `id` of the document `document`, as send_to_page does. A backend
  // whose transport can answer a call on the channel it came by does so; by default the reply
  // goes like any message.
  virtual Status send_reply(const std::string& label, const std::string& document, uint64_t /*id*/,
                            std::string json_message) {
    return send_to_page(label, document, std::move(json_message));
  }

  // Application level (main thread).
  virtual Result<std::vector<Monitor>> available_monitors() = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual Status set_dock_badge(std::optional<int64_t> count) = 0;
  // Installs the application menu bar, replacing any earlier one. The core keeps every item's
  // state; the backend shows what it is given and reports choices through on_menu_event.
  virtual Status set_menu(const MenuModel& model) = 0;
  // A change of an item of the installed bar; ignored for an id the bar does not hold.
  virtual Status set_menu_item_enabled(const std::string& id, bool enabled) = 0;
  virtual Status set_menu_item_text(const std::string& id, const std::string& text) = 0;
  // Shows a message dialog and answers later on the main thread (true: the accept button).
  virtual void show_message_dialog(MessageDialogSpec spec, std::function<void(bool)> answer) = 0;

  // Any thread.
  virtual Status show_notification(const std::string& title, const std::string& body) = 0;
  virtual Status open_url(const std::string& url) = 0;
  virtual Status reveal_item_in_dir(const std::filesystem::path& path) = 0;
  virtual Result<std::filesystem::path> app_data_dir(const std::string& identifier) = 0;
  virtual Result<std::filesystem::path> download_dir() = 0;
  // The arguments the process was started with, after the program's name.
  virtual std::vector<std::string> launch_arguments() = 0;
  // Starts the application again with `arguments` after the program's name (called after the
  // loop has ended and Exit was handled).
  virtual Status relaunch(const std::vector<std::string>& arguments) = 0;

  // The application is being destroyed (tests; a running program never gets here): drop every
  // closure, window spec and menu the backend keeps, since they may hold the application, and
  // refuse further posts.
  virtual void detach() {}
};

}  // namespace velto::shell
