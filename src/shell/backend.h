// The seam between the shell's core and a backend (GTK/WebKitGTK for real, headless for tests).
// A Backend runs the loop and makes windows; each BackendWindow it makes is owned by the core,
// the one registry of windows; a window's events go straight to the WindowEvents it was made
// with, the application's (run, menu, opened URLs, assets, appearance) to the AppEvents given
// to run().
// The core keeps the threading rules (main-thread calls on the main thread, post() otherwise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/app.h"
#include "shell/invoke.h"
#include "shell/menu.h"
#include "shell/types.h"
#include "shell/window.h"

namespace velto {
struct AppContext;
}

namespace velto::shell {

class BackendWindow;

// What a backend must know of the application before its loop starts.
struct BackendOptions {
  std::string app_id;    // the single-instance name and the desktop entry's id; empty: none
  std::string app_name;  // shown in notifications and the About dialog
  std::string app_version;
  std::string start_host;              // host of the start address, looked up early
  std::string test_tls_cert;           // PEM or a file holding it; empty outside test builds
  std::vector<std::string> tls_hosts;  // hosts that certificate is trusted for
  // The windows' icon: a square of window_icon_size pixels on a side, 8-bit RGBA, row by row;
  // empty: none.
  std::vector<uint8_t> window_icon;
  size_t window_icon_size = 0;
};

// One window's events, as the core's record of that window hears them. Handed to
// Backend::create_window with the window; the backend calls it directly (main thread). The
// record outlives the backend's window object, but a backend that reports after the window may
// have gone (a download) keeps only a weak reference.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  // After the call, event.close_prevented() tells whether a CloseRequested window stays open.
  virtual void window_event(WindowEvent& event) = 0;
  // The web view's events, for the window's WindowHandlers (the backend reports them
  // here and never calls those handlers itself; the core adds the Window handle and its own
  // bookkeeping, such as dropping a page's event handlers when a new page starts loading).
  // Navigation of any frame: true lets it go on. Only addresses that parse reach it.
  virtual bool navigation(const Url& target) = 0;
  // Page loads of the top-level frame.
  virtual void page_load(const Url& url, PageLoadEvent event) = 0;
  // Requested: true goes on with event's (possibly replaced) destination, false cancels. A link
  // that asks to be downloaded comes here from the start, without navigation().
  virtual bool download(DownloadEvent& event) = 0;
  // One question per kind: a request for camera and microphone together is asked as two
  // questions (microphone first) and allowed only when both are allowed. `top`: the address of
  // the page committed at the top of the window, as page_load reported it.
  virtual PermissionDecision media_permission(const std::optional<Url>& top, MediaKind kind) = 0;
  // A message from the page API of the window's top-level page, with the page it came from.
  // Returns the id of the call that will get exactly one reply through send_reply (it may have
  // got it already); none when the message has no id that can be read: nothing answers it.
  virtual std::optional<uint64_t> page_message(const CallingPage& page, std::string message) = 0;
  // A page of the window asked for a new window for the address (any frame). The backend opens
  // none; the core asks navigation() first and hands an allowed address to the window's
  // new-window handler.
  virtual void new_window_request(const Url& target) = 0;
  // The top-level page is gone: its content process ended, or its load failed after it was
  // committed (not when it was only cancelled). `detail`: the engine's error text of the load.
  virtual void page_gone(PageGone reason, const std::string& detail) = 0;
};

// The application's events, and the assets it serves: what the core offers the backend apart
// from the windows. Called on the main thread.
class AppEvents {
 public:
  virtual ~AppEvents() = default;
  // The event loop is ready (called once, before any run event). The core runs the setup
  // callback and then delivers the run event Ready itself; a Ready that the backend also passes
  // to on_run_event is ignored.
  virtual void on_ready() = 0;
  virtual void on_run_event(RunEvent event) = 0;
  virtual void on_menu_event(const std::string& id) = 0;
  // The system opened the application with URLs (deep links).
  virtual void on_open_urls(std::vector<std::string> urls) = 0;
  // The local asset scheme asks for a path ("/offline.html"); none: not found.
  virtual std::optional<std::string> asset(std::string_view path) = 0;
  // The desktop's appearance changed: every window is told (ThemeChanged).
  virtual void on_appearance_changed() = 0;
};

struct MessageDialogSpec {
  std::string title;
  std::string text;
  std::optional<std::string> ok_label;      // none: the backend's default single button
  std::optional<std::string> cancel_label;  // present: a second, cancelling button
};

// What a backend builds a window from: values only. The window's handlers stay with the core,
// which hears the window's events through its WindowEvents.
struct BackendWindowSpec {
  WindowAttributes window;
  // Page-API scripts, injected before window.init_scripts in the top-level frame only.
  std::vector<std::string> page_api_scripts;
  // The per-launch invoke key the page API attaches to every call.
  std::string invoke_key;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Any thread. False once the event loop has ended. The closures the core hands the backend
  // (tasks, dialog answers) hold nothing of the application: the backend may keep them for as
  // long as it likes, and dropping one unrun is the same as never getting it.
  virtual bool post(std::function<void()> task) = 0;
  virtual bool is_main_thread() const = 0;

  // Main thread. Runs the loop until quit(); calls host.on_ready() once when ready and
  // host.on_run_event for every run event (the last one is Exit).
  virtual void run(AppEvents& host) = 0;
  virtual void quit() = 0;

  // A new window with its web view, loading spec.window.url. The window lives as long as the
  // object: destroying it closes the window without a Destroyed event (main thread).
  // `events` hears the window's events for as long as it lives.
  virtual Result<std::unique_ptr<BackendWindow>> create_window(
      BackendWindowSpec spec, std::shared_ptr<WindowEvents> events) = 0;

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
  // Shows a message dialog, over `parent` when given, and answers later on the main thread (true:
  // the accept button).
  virtual void show_message_dialog(MessageDialogSpec spec, BackendWindow* parent,
                                   std::function<void(bool)> answer) = 0;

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
};

// One window with its web view, made by Backend::create_window and owned by the core. Every
// operation is for the main thread. The backend reports the window's events to the WindowEvents it
// was made with.
class BackendWindow {
 public:
  virtual ~BackendWindow() = default;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_title(const std::string& title) = 0;
  virtual Status set_background_color(Rgba color) = 0;
  virtual Status set_maximized(bool maximized) = 0;
  virtual Status set_decorations(bool decorated) = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_decorated() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<Theme> theme() = 0;
  virtual Result<std::string> title() = 0;

  // The web view.
  virtual Status navigate(const Url& url) = 0;
  virtual Status reload() = 0;
  virtual Status set_zoom(double factor) = 0;
  virtual Status set_webview_background_color(Rgba color) = 0;
  virtual Result<std::string> webview_url() = 0;
  // Delivers a JSON message (a reply or an event) to the page API of the top page, but only
  // while that page is still the document `document` (CallingPage::document); a message for a
  // document that has gone is dropped.
  virtual Status send_to_page(const std::string& document, std::string json_message) = 0;
  // Delivers the reply to call `id` of the document `document`, as send_to_page does. A backend
  // whose transport can answer a call on the channel it came by does so; by default the reply
  // goes like any message.
  virtual Status send_reply(const std::string& document, uint64_t /*id*/,
                            std::string json_message) {
    return send_to_page(document, std::move(json_message));
  }
};

// The application of the builder's components and handlers on `backend`, built from `context`.
Result<App> build_app(Builder builder, std::shared_ptr<const AppContext> context,
                      std::unique_ptr<Backend> backend);

}  // namespace velto::shell
