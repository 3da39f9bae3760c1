// Inside the GTK backend: the backend object, its windows and the helpers its files share.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/backend.h"
#include "shell/gtk/gtk_appearance.h"

namespace velto::shell::gtk {

// What the backend needs to know about the application before the loop starts.
struct Identity {
  std::string app_id;    // the single-instance name and the desktop entry's id
  std::string app_name;  // shown in notifications and the About dialog
  std::string app_version;
  std::string start_host;     // host of the start address, warmed up while the program starts
  std::string test_tls_cert;  // PEM; empty outside test builds
  std::vector<std::string> tls_hosts;  // hosts that certificate is trusted for
  std::vector<uint8_t> window_icon;    // 32 x 32 RGBA, row by row; empty: none
};

class GtkBackend;

// The calls of a window's top page that wait for their reply on the engine's reply channel, by
// calling document and call id (gtk_webview.cpp). Whatever still waits when the holder goes is
// answered with an error.
class PendingReplies {
 public:
  PendingReplies() = default;
  PendingReplies(const PendingReplies&) = delete;
  PendingReplies& operator=(const PendingReplies&) = delete;
  ~PendingReplies() { drop_all(); }
  // False when that call waits already.
  bool add(const std::string& document, uint64_t id, WebKitScriptMessageReply* reply,
           JSCContext* context);
  // Answers the call with `text`; false when no such call waits.
  bool answer(const std::string& document, uint64_t id, const std::string& text);
  // Answers every waiting call with an error: its document has gone.
  void drop_all();

 private:
  struct Entry {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  std::map<std::pair<std::string, uint64_t>, Entry> entries_;
};

// One window with its web view.
struct GtkWin {
  GtkBackend* backend = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkCssProvider* css = nullptr;
  bool load_failed = false;  // the current top-level load failed: no "finished" report
  GdkWindowState state = GdkWindowState(0);
  std::optional<PhysicalPosition> last_position;
  std::optional<PhysicalSize> last_size;
  PendingReplies replies;
};

class GtkBackend final : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  bool post(std::function<void()> task) override;
  bool is_main_thread() const override;
  void run(BackendHost& host) override;
  void quit() override;

  Status create_window(BackendWindowSpec spec) override;
  bool has_window(const std::string& label) const override;

  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status unminimize(const std::string& label) override;
  Status set_focus(const std::string& label) override;
  Status set_title(const std::string& label, const std::string& title) override;
  Status set_background_color(const std::string& label, Rgba color) override;
  Status set_maximized(const std::string& label, bool maximized) override;
  Status set_decorations(const std::string& label, bool decorated) override;
  Result<bool> is_visible(const std::string& label) override;
  Result<bool> is_fullscreen(const std::string& label) override;
  Result<bool> is_minimized(const std::string& label) override;
  Result<bool> is_maximized(const std::string& label) override;
  Result<bool> is_decorated(const std::string& label) override;
  Result<double> scale_factor(const std::string& label) override;
  Result<PhysicalSize> inner_size(const std::string& label) override;
  Result<PhysicalPosition> outer_position(const std::string& label) override;
  Result<Theme> theme(const std::string& label) override;
  Result<std::string> title(const std::string& label) override;

  Status navigate(const std::string& label, const Url& url) override;
  Status reload(const std::string& label) override;
  Status set_zoom(const std::string& label, double factor) override;
  Status set_webview_background_color(const std::string& label, Rgba color) override;
  Result<std::string> webview_url(const std::string& label) override;
  Status send_to_page(const std::string& label, const std::string& document,
                      std::string json_message) override;
  Status send_reply(const std::string& label, const std::string& document, uint64_t id,
                    std::string json_message) override;

  Result<std::vector<Monitor>> available_monitors() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Status set_dock_badge(std::optional<int64_t> count) override;
  Status set_menu(const MenuModel& model) override;
  Status set_menu_item_enabled(const std::string& id, bool enabled) override;
  Status set_menu_item_text(const std::string& id, const std::string& text) override;
  void show_message_dialog(MessageDialogSpec spec, std::function<void(bool)> answer) override;

  Status show_notification(const std::string& title, const std::string& body) override;
  Status open_url(const std::string& url) override;
  Status reveal_item_in_dir(const std::filesystem::path& path) override;
  Result<std::filesystem::path> app_data_dir(const std::string& identifier) override;
  Result<std::filesystem::path> download_dir() override;
  std::vector<std::string> launch_arguments() override;
  Status relaunch(const std::vector<std::string>& arguments) override;
  void detach() override;

  // Used by the signal handlers of the other files.
  BackendHost* host() const { return host_; }
  const Identity& identity() const { return identity_; }
  GtkWin* find(const std::string& label) const;
  GtkWin* find_by_view(WebKitWebView* view) const;
  GtkWin* active_window() const;
  void window_destroyed(GtkWin* win);
  void on_startup();
  void on_activate();
  void on_open(GFile** files, int count);

 private:
  Result<GtkWin*> get(const std::string& label) const;
  void setup_web_context();
  void ensure_ready();
  void run_standard_item(int item);
  void add_menu_entries(GMenu* menu, const std::vector<MenuModelEntry>& entries);
  // The desktop's appearance now, and what follows a change of it (main thread).
  Theme desktop_theme() const;
  void appearance_changed();

  std::thread::id main_thread_;
  std::atomic<bool> ended_{false};
  BackendHost* host_ = nullptr;
  Identity identity_;
  GtkApplication* app_ = nullptr;
  bool ready_ = false;
  bool held_ = false;
  std::map<std::string, std::unique_ptr<GtkWin>> windows_;
  ColorSchemeWatcher color_scheme_;
  bool theme_prefers_dark_ = false;  // the GTK settings' own flag, before the portal's is applied
  Theme last_theme_ = Theme::Light;  // the appearance windows were last told of

  // A custom item of the installed bar: its action, and where it sits so that a new text can
  // replace it in place.
  struct MenuSlot {
    std::string text;
    std::string action;
    std::optional<std::string> accel;
    GSimpleAction* gaction = nullptr;
    GMenu* parent = nullptr;
    int index = 0;
  };
  MenuSlot& add_slot(const MenuModelItem& item);
  std::map<std::string, MenuSlot> menu_items_;
  GMenu* menubar_ = nullptr;
  int next_action_ = 0;
};

// The web view of a new window: content manager with the page API, the bridge and the
// initialisation scripts, settings, and every signal (gtk_webview.cpp).
WebKitWebView* make_web_view(GtkWin* win, const BackendWindowSpec& spec);
// The local asset scheme and TLS trust on the shared web context (gtk_webview.cpp).
void setup_context(GtkBackend* backend, WebKitWebContext* context);
// Delivers a JSON message to the page API of the view's top document, when that is still the
// document `document` (gtk_webview.cpp).
void deliver_to_page(WebKitWebView* view, const std::string& document,
                     const std::string& json_message);

// Desktop services (gtk_desktop.cpp).
std::optional<std::string> session_bus_problem();
Status notify(const std::string& app_name, const std::string& title, const std::string& body);
Status launch_default_for_uri(const std::string& uri);
Status show_items(const std::filesystem::path& path);
Status launcher_entry_update(const std::string& app_id, std::optional<int64_t> count);
Result<std::filesystem::path> user_data_dir();
Result<std::filesystem::path> user_download_dir();
// The arguments this process was started with, from /proc/self/cmdline (empty if unreadable).
std::vector<std::string> process_arguments();
// Starts the running program again with `arguments` after its name.
Status start_again(const std::string& app_id, const std::vector<std::string>& arguments);

// An accelerator in GTK's form: "CmdOrCtrl+Shift+R" gives "<Control><Shift>r" (gtk_menu.cpp).
std::string to_gtk_accelerator(const Accelerator& accelerator);

// A window-event shortcut used by several files.
void emit_window_event(GtkWin* win, WindowEvent& event);

// "no window with label <label>".
Error no_window(const std::string& label);

}  // namespace velto::shell::gtk
