// Inside the GTK backend: the backend object, its windows and the helpers its files share.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/backend.h"
#include "shell/gtk/gtk_appearance.h"

namespace velto::shell::gtk {

// Holds one reference to a GObject and drops it when it goes.
template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns.
  static GRef adopt(T* object) {
    GRef ref;
    ref.object_ = object;
    return ref;
  }
  // Adds a reference of its own.
  static GRef share(T* object) {
    return adopt(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
  }
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  T* object_ = nullptr;
};

class GtkBackend;

// The calls of a window's top page that wait for their reply as the answer to their message, by
// calling document and call id (gtk_webview.cpp). Whatever still waits when the holder goes is
// answered with an empty text.
class PendingReplies {
 public:
  PendingReplies() = default;
  PendingReplies(const PendingReplies&) = delete;
  PendingReplies& operator=(const PendingReplies&) = delete;
  ~PendingReplies() { drop_all(); }
  // False when that call waits already.
  bool add(const std::string& document, uint64_t id, WebKitUserMessage* message);
  // Answers the call with `text`; false when no such call waits.
  bool answer(const std::string& document, uint64_t id, const std::string& text);
  // Answers the call with an empty text, which the bridge script takes for no reply; false when
  // no such call waits.
  bool refuse(const std::string& document, uint64_t id);
  // Answers every waiting call with an empty text: its document has gone.
  void drop_all();
  // Answers a message that is not held with an empty text.
  static void answer_empty(WebKitUserMessage* message);

 private:
  static void send_answer(WebKitUserMessage* message, const std::string& text);

  std::map<std::pair<std::string, uint64_t>, GRef<WebKitUserMessage>> entries_;
};

// One window with its web view. Made by GtkBackend::create_window and owned by the core; while
// it lives it holds the window, the view, the view's content manager and its own style. When the
// window system destroys the window first (the user closed it), the object stays until the core
// lets it go after the Destroyed event.
class GtkWin final : public BackendWindow {
 public:
  GtkWin(GtkBackend* backend, const BackendWindowSpec& spec, std::weak_ptr<WindowEvents> events);
  ~GtkWin() override;
  GtkWin(const GtkWin&) = delete;
  GtkWin& operator=(const GtkWin&) = delete;

  // The window of a GTK window or web view that this backend made; null for any other.
  static GtkWin* of(gpointer widget);

  GtkBackend* const backend;
  // Where the window's events go; null once the core's record of the window has gone.
  std::shared_ptr<WindowEvents> events() const;
  GRef<GtkWidget> window;
  GRef<WebKitWebView> view;
  GRef<WebKitUserContentManager> content;
  GRef<GtkCssProvider> css;
  bool destroyed = false;    // the window system has destroyed the window
  bool load_failed = false;  // the current top-level load failed: no "finished" report
  // The address of the page committed at the top of the window, as reported to page_load: the
  // page whose frames ask for media. (The web view's own address runs ahead of it while the
  // next page is still on its way.)
  std::optional<Url> top_url;
  // Download links clicked a moment ago in any frame, waiting for their navigation.
  struct DownloadLink {
    std::string href;
    gint64 clicked_at = 0;  // monotonic, microseconds
  };
  std::deque<DownloadLink> download_links;
  GdkWindowState state = GdkWindowState(0);
  std::optional<PhysicalPosition> last_position;
  std::optional<PhysicalSize> last_size;
  PendingReplies replies;
  // The address the top page's bridge last called from, and its parsed form.
  std::string page_address;
  std::optional<Url> page_url;

  // Shows the window, or when it was built hidden, gets it ready to be shown (see the source).
  void start(const WindowAttributes& spec);
  // A hidden window: sizes it with what it holds now (the menu bar included), makes its X window
  // and the web view's drawing surface.
  void prepare_hidden();

  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Status set_title(const std::string& title) override;
  Status set_background_color(Rgba color) override;
  Status set_maximized(bool maximized) override;
  Status set_decorations(bool decorated) override;
  Result<bool> is_visible() override;
  Result<bool> is_fullscreen() override;
  Result<bool> is_minimized() override;
  Result<bool> is_maximized() override;
  Result<bool> is_decorated() override;
  Result<double> scale_factor() override;
  Result<PhysicalSize> inner_size() override;
  Result<PhysicalPosition> outer_position() override;
  Result<Theme> theme() override;
  Result<std::string> title() override;
  Status navigate(const Url& url) override;
  Status reload() override;
  Status set_zoom(double factor) override;
  Status set_webview_background_color(Rgba color) override;
  Result<std::string> webview_url() override;
  Status send_to_page(const std::string& document, std::string json_message) override;
  Status send_reply(const std::string& document, uint64_t id, std::string json_message) override;

 private:
  GtkWindow* gtk_window() const { return GTK_WINDOW(window.get()); }

 private:
  const std::weak_ptr<WindowEvents> events_;
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(BackendOptions options);
  ~GtkBackend() override;

  bool post(std::function<void()> task) override;
  bool is_main_thread() const override;
  void run(AppEvents& host) override;
  void quit() override;

  Result<std::unique_ptr<BackendWindow>> create_window(
      BackendWindowSpec spec, std::shared_ptr<WindowEvents> events) override;

  Result<std::vector<Monitor>> available_monitors() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Status set_dock_badge(std::optional<int64_t> count) override;
  Status set_menu(const MenuModel& model) override;
  Status set_menu_item_enabled(const std::string& id, bool enabled) override;
  Status set_menu_item_text(const std::string& id, const std::string& text) override;
  void show_message_dialog(MessageDialogSpec spec, BackendWindow* parent,
                           std::function<void(bool)> answer) override;

  Status show_notification(const std::string& title, const std::string& body) override;
  Status open_url(const std::string& url) override;
  Status reveal_item_in_dir(const std::filesystem::path& path) override;
  Result<std::filesystem::path> app_data_dir(const std::string& identifier) override;
  Result<std::filesystem::path> download_dir() override;
  std::vector<std::string> launch_arguments() override;
  Status relaunch(const std::vector<std::string>& arguments) override;

  // Used by the signal handlers of the other files.
  AppEvents* host() const { return host_; }
  const BackendOptions& options() const { return options_; }
  GtkApplication* application() const { return app_.get(); }
  // The window a menu choice is for: the active one, else any of ours.
  GtkWin* active_window() const;
  // The desktop's appearance now (main thread).
  Theme desktop_theme() const;
  // A window built hidden while the application sets itself up is prepared once the set-up has
  // returned, when the menu bar it installed is known (main thread).
  bool setting_up() const { return setting_up_; }
  void prepare_after_setup(GtkWin* win) { hidden_to_prepare_.push_back(win); }
  // A window going away is not prepared.
  void forget_window(GtkWin* win) { std::erase(hidden_to_prepare_, win); }
  void on_startup();
  void on_activate();
  void on_open(GFile** files, int count);

 private:
  void setup_web_context();
  void ensure_ready();
  void run_standard_item(int item);
  void add_menu_entries(GMenu* menu, const std::vector<MenuModelEntry>& entries);
  // What follows a change of the desktop's appearance (main thread).
  void appearance_changed();

  std::thread::id main_thread_;
  std::atomic<bool> ended_{false};
  AppEvents* host_ = nullptr;
  const BackendOptions options_;
  GRef<GtkApplication> app_;
  bool ready_ = false;
  bool setting_up_ = false;
  std::vector<GtkWin*> hidden_to_prepare_;
  bool held_ = false;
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
  GRef<GMenu> menubar_;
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

inline GdkRGBA to_gdk(Rgba c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

// A window-event shortcut used by several files.
void emit_window_event(GtkWin* win, WindowEvent& event);

}  // namespace velto::shell::gtk
