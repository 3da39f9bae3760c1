// The GTK backend's application level: the single-instance GtkApplication and its main loop,
// posting from any thread, windows and their queries, monitors, theme and dialogs.
#include "shell/gtk/gtk_backend.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <utility>

#include "base/log.h"
#include "shell/gtk/gtk_internal.h"

namespace velto::shell {

std::unique_ptr<Backend> make_gtk_backend(BackendOptions options) {
  // GTK's rule for an application id; without a valid one the program runs as a plain instance.
  if (!g_application_id_is_valid(options.app_id.c_str())) options.app_id.clear();
  return std::make_unique<gtk::GtkBackend>(std::move(options));
}

namespace gtk {

namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void delete_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

void on_startup_cb(GApplication*, gpointer self) {
  static_cast<GtkBackend*>(self)->on_startup();
}
void on_activate_cb(GApplication*, gpointer self) {
  static_cast<GtkBackend*>(self)->on_activate();
}
void on_open_cb(GApplication*, GFile** files, gint n, gchar*, gpointer self) {
  static_cast<GtkBackend*>(self)->on_open(files, n);
}

}  // namespace

GtkBackend::GtkBackend(BackendOptions options)
    : main_thread_(std::this_thread::get_id()), options_(std::move(options)) {}

GtkBackend::~GtkBackend() {
  color_scheme_.stop();
}

bool GtkBackend::post(std::function<void()> task) {
  if (ended_.load()) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                  delete_task);
  return true;
}

bool GtkBackend::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

void GtkBackend::run(AppEvents& host) {
  host_ = &host;
  if (!options_.app_name.empty()) g_set_application_name(options_.app_name.c_str());
  if (!options_.app_id.empty()) g_set_prgname(options_.app_id.c_str());

  // Single instance needs the session bus; without one this process simply runs on its own.
  if (auto problem = session_bus_problem()) {
    print_stderr("no session bus (" + *problem +
                 "); links opened by later launches will start another instance");
  } else {
    // The desktop's colour scheme is read while the program starts and followed afterwards.
    color_scheme_.start([this] { post([this] { appearance_changed(); }); });
  }

  app_ = GRef<GtkApplication>::adopt(gtk_application_new(
      options_.app_id.empty() ? nullptr : options_.app_id.c_str(), G_APPLICATION_HANDLES_OPEN));
  g_signal_connect(app_.get(), "startup", G_CALLBACK(on_startup_cb), this);
  g_signal_connect(app_.get(), "activate", G_CALLBACK(on_activate_cb), this);
  g_signal_connect(app_.get(), "open", G_CALLBACK(on_open_cb), this);

  std::vector<std::string> args = process_arguments();
  if (args.empty()) args.push_back("velto");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  g_application_run(G_APPLICATION(app_.get()), static_cast<int>(args.size()), argv.data());

  color_scheme_.stop();
  ended_.store(true);
  // A later launch that only forwarded its arguments never became ready: nothing to end.
  if (ready_) host.on_run_event(RunEvent{RunEventKind::Exit});
}

void GtkBackend::quit() {
  if (app_.get()) g_application_quit(G_APPLICATION(app_.get()));
}

void GtkBackend::on_startup() {
  // The loop keeps running while windows are hidden; only quit() ends it.
  g_application_hold(G_APPLICATION(app_.get()));
  held_ = true;
  // The session asking the program to end (logout, kill) quits like the Quit item, so the
  // application's exit handling runs.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        [](gpointer self) -> gboolean {
          static_cast<GtkBackend*>(self)->quit();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  setup_context(this, webkit_web_context_get_default());
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gboolean prefers_dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefers_dark, nullptr);
    theme_prefers_dark_ = prefers_dark;
  }
  last_theme_ = desktop_theme();
  // The application's icon on every window, dialogs included.
  // GDK counts pixels in int; a side that fits keeps side * side * 4 in range too.
  const size_t side = options_.window_icon_size;
  if (side > 0 && side <= static_cast<size_t>(std::numeric_limits<int>::max() / 4) &&
      options_.window_icon.size() == side * side * 4) {
    const int size = static_cast<int>(side);
    GBytes* bytes = g_bytes_new(options_.window_icon.data(), options_.window_icon.size());
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }
  menubar_ = GRef<GMenu>::adopt(g_menu_new());
  gtk_application_set_menubar(app_.get(), G_MENU_MODEL(menubar_.get()));
}

void GtkBackend::ensure_ready() {
  if (ready_) return;
  ready_ = true;
  setting_up_ = true;
  host_->on_ready();
  setting_up_ = false;
  // The menu bar is filled now: a window sized before would be resized as it is shown.
  // A window let go meanwhile has left the list (GtkWin::~GtkWin).
  for (GtkWin* win : std::exchange(hidden_to_prepare_, {})) {
    if (!win->destroyed) win->prepare_hidden();
  }
}

void GtkBackend::on_activate() {
  if (!ready_) {
    ensure_ready();
    return;
  }
  // Started again while running: the desktop's way of clicking the application's icon.
  host_->on_run_event(RunEvent{RunEventKind::Reopen});
}

void GtkBackend::on_open(GFile** files, int count) {
  ensure_ready();
  std::vector<std::string> urls;
  for (int i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    if (uri) urls.emplace_back(uri);
    g_free(uri);
  }
  if (!urls.empty()) host_->on_open_urls(std::move(urls));
}

GtkWin* GtkBackend::active_window() const {
  if (!app_) return nullptr;
  if (GtkWin* win = GtkWin::of(gtk_application_get_active_window(app_.get()))) return win;
  for (GList* it = gtk_application_get_windows(app_.get()); it; it = it->next) {
    if (GtkWin* win = GtkWin::of(it->data)) return win;
  }
  return nullptr;
}

Result<std::unique_ptr<BackendWindow>> GtkBackend::create_window(
    BackendWindowSpec spec, std::shared_ptr<WindowEvents> events) {
  if (!app_) return err("the event loop is not running");
  auto win = std::make_unique<GtkWin>(this, spec, std::move(events));
  win->start(spec.window);
  return std::unique_ptr<BackendWindow>(std::move(win));
}

Theme GtkBackend::desktop_theme() const {
  gchar* theme_name = nullptr;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_get(settings, "gtk-theme-name", &theme_name, nullptr);
  }
  Theme theme =
      decide_theme(color_scheme_.color_scheme(), theme_prefers_dark_, theme_name ? theme_name : "");
  g_free(theme_name);
  return theme;
}

void GtkBackend::appearance_changed() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  // The desktop's preference becomes the application's: GTK's own widgets and the pages'
  // prefers-color-scheme follow it. Without one the theme's flag stays as it was.
  std::optional<uint32_t> scheme = color_scheme_.color_scheme();
  gboolean prefer_dark = scheme == COLOR_SCHEME_PREFER_DARK    ? TRUE
                         : scheme == COLOR_SCHEME_PREFER_LIGHT ? FALSE
                                                               : theme_prefers_dark_;
  g_object_set(settings, "gtk-application-prefer-dark-theme", prefer_dark, nullptr);
  Theme now = desktop_theme();
  if (now == last_theme_) return;
  last_theme_ = now;
  if (host_) host_->on_appearance_changed();
}

namespace {
Monitor monitor_of(GdkMonitor* m) {
  GdkRectangle geo{};
  gdk_monitor_get_geometry(m, &geo);
  int s = std::max(1, gdk_monitor_get_scale_factor(m));
  Monitor out;
  const char* model = gdk_monitor_get_model(m);
  out.name = model ? model : "";
  out.position = PhysicalPosition{geo.x * s, geo.y * s};
  out.size = PhysicalSize{static_cast<uint32_t>(std::max(0, geo.width * s)),
                          static_cast<uint32_t>(std::max(0, geo.height * s))};
  out.scale_factor = s;
  return out;
}
}  // namespace

Result<std::vector<Monitor>> GtkBackend::available_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return err("no display");
  std::vector<Monitor> out;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_of(m));
  }
  return out;
}

Result<std::optional<Monitor>> GtkBackend::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return err("no display");
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  // X servers without a designated primary output: the first monitor is the main one.
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (!m) return std::optional<Monitor>{};
  return std::optional<Monitor>{monitor_of(m)};
}

Status GtkBackend::set_dock_badge(std::optional<int64_t> count) {
  return launcher_entry_update(options_.app_id.empty()
                                   ? std::string(g_get_prgname() ? g_get_prgname() : "velto")
                                   : options_.app_id,
                               count);
}

void GtkBackend::show_message_dialog(MessageDialogSpec spec, BackendWindow* owner,
                                     std::function<void(bool)> answer) {
  auto* parent_win = static_cast<GtkWin*>(owner);
  GtkWindow* parent =
      parent_win && !parent_win->destroyed ? GTK_WINDOW(parent_win->window.get()) : nullptr;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, parent ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags(0),
                             GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", spec.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", spec.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
  if (spec.cancel_label) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), spec.ok_label ? spec.ok_label->c_str() : "OK",
                        GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  if (parent) gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  auto* held = new std::function<void(bool)>(std::move(answer));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* fn = static_cast<std::function<void(bool)>*>(data);
        if (*fn) {
          auto call = std::move(*fn);
          *fn = nullptr;
          call(response == GTK_RESPONSE_ACCEPT);
        }
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      held,
      +[](gpointer data, GClosure*) {
        // A dialog destroyed without an answer (its parent went away) counts as declined.
        auto* fn = static_cast<std::function<void(bool)>*>(data);
        if (*fn) (*fn)(false);
        delete fn;
      },
      GConnectFlags(0));
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

Status GtkBackend::show_notification(const std::string& title, const std::string& body) {
  return notify(options_.app_name.empty()
                    ? std::string(g_get_application_name() ? g_get_application_name() : "")
                    : options_.app_name,
                title, body);
}

Status GtkBackend::open_url(const std::string& url) {
  return launch_default_for_uri(url);
}

Status GtkBackend::reveal_item_in_dir(const std::filesystem::path& path) {
  return show_items(path);
}

Result<std::filesystem::path> GtkBackend::app_data_dir(const std::string& identifier) {
  if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." ||
      identifier == "..") {
    return err("invalid application identifier");
  }
  auto base = user_data_dir();
  if (!base) return base.error();
  return *base / identifier;
}

Result<std::filesystem::path> GtkBackend::download_dir() {
  return user_download_dir();
}

std::vector<std::string> GtkBackend::launch_arguments() {
  std::vector<std::string> args = process_arguments();
  if (!args.empty()) args.erase(args.begin());
  return args;
}

Status GtkBackend::relaunch(const std::vector<std::string>& arguments) {
  return start_again(options_.app_id, arguments);
}

}  // namespace gtk
}  // namespace velto::shell
