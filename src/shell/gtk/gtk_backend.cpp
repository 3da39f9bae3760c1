// The GTK backend's application level: the single-instance GtkApplication and its main loop,
// posting from any thread, windows and their queries, monitors, theme and dialogs.
#include "shell/gtk/gtk_backend.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>

#include "base/log.h"
#include "context/app_context.h"
#include "shell/gtk/gtk_internal.h"

namespace velto::shell {

std::unique_ptr<Backend> make_gtk_backend() {
  return std::make_unique<gtk::GtkBackend>();
}

namespace gtk {

Error no_window(const std::string& label) {
  return err("no window with label " + label);
}

namespace {

Identity identity_from(const BackendHost& host) {
  Identity id;
  const AppContext* ctx = host.app_context();
  if (!ctx) return id;
  if (g_application_id_is_valid(ctx->config.identifier.c_str())) {
    id.app_id = ctx->config.identifier;
  }
  id.app_name = ctx->config.product_name;
  id.app_version = ctx->config.version;
  const Settings& s = ctx->settings;
  if (auto start = Url::parse(s.prod_url); start.ok()) id.start_host = start->hostname();
  id.test_tls_cert = s.test_tls_cert;
  id.window_icon.assign(ctx->default_window_icon.begin(), ctx->default_window_icon.end());
  if (!id.test_tls_cert.empty()) {
    // Every host the build settings name, with and without the port of an explicit address.
    auto add = [&](std::string host) {
      if (host.empty()) return;
      for (const auto& h : id.tls_hosts)
        if (h == host) return;
      id.tls_hosts.push_back(std::move(host));
    };
    for (const std::string* text : {&s.prod_url, &s.update_endpoint}) {
      if (auto url = Url::parse(*text); url.ok()) add(std::string(url->hostname()));
    }
    add(s.app_host.substr(
        0, s.app_host.rfind(':') == std::string::npos ? s.app_host.size() : s.app_host.rfind(':')));
    add(s.sign_in_host);
    if (s.storage_host) add(*s.storage_host);
    add(s.remote_browser_domain);
    add(s.automation_domain);
  }
  return id;
}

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

GdkRGBA to_gdk(Rgba c) {
  return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
}

int scale_of(GtkWidget* w) {
  return std::max(1, gtk_widget_get_scale_factor(w));
}

// Window signals.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  WindowEvent ev;
  ev.kind = WindowEventKind::CloseRequested;
  emit_window_event(win, ev);
  return ev.close_prevented() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  WindowEvent ev;
  ev.kind = WindowEventKind::Destroyed;
  emit_window_event(win, ev);
  win->backend->window_destroyed(win);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  int s = scale_of(widget);
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
  PhysicalPosition pos{x * s, y * s};
  PhysicalSize size{static_cast<uint32_t>(std::max(0, w * s)),
                    static_cast<uint32_t>(std::max(0, h * s))};
  if (!win->last_position || *win->last_position != pos) {
    win->last_position = pos;
    WindowEvent ev;
    ev.kind = WindowEventKind::Moved;
    ev.position = pos;
    emit_window_event(win, ev);
  }
  if (!win->last_size || *win->last_size != size) {
    win->last_size = size;
    WindowEvent ev;
    ev.kind = WindowEventKind::Resized;
    ev.size = size;
    emit_window_event(win, ev);
  }
  return FALSE;
}

void on_active_changed(GObject* obj, GParamSpec*, gpointer data) {
  WindowEvent ev;
  ev.kind = WindowEventKind::Focused;
  ev.focused = gtk_window_is_active(GTK_WINDOW(obj));
  emit_window_event(static_cast<GtkWin*>(data), ev);
}

void on_scale_changed(GObject*, GParamSpec*, gpointer data) {
  WindowEvent ev;
  ev.kind = WindowEventKind::ScaleFactorChanged;
  emit_window_event(static_cast<GtkWin*>(data), ev);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<GtkWin*>(data)->state = event->new_window_state;
  return FALSE;
}

// Sizes a hidden window to its default size and realizes it with its web view; it stays
// hidden (not mapped).
void prepare_hidden(GtkWin* win) {
  GtkWindow* gw = GTK_WINDOW(win->window);
  int width = 0, height = 0;
  gtk_window_get_default_size(gw, &width, &height);
  GtkRequisition minimum{}, natural{};
  gtk_widget_get_preferred_size(win->window, &minimum, &natural);
  GtkAllocation allocation{0, 0, std::max(width, minimum.width), std::max(height, minimum.height)};
  gtk_widget_size_allocate(win->window, &allocation);
  gtk_widget_realize(GTK_WIDGET(win->view));
}

}  // namespace

void emit_window_event(GtkWin* win, WindowEvent& event) {
  if (BackendHost* host = win->backend->host()) host->on_window_event(win->label, event);
}

GtkBackend::GtkBackend() : main_thread_(std::this_thread::get_id()) {}

GtkBackend::~GtkBackend() {
  color_scheme_.stop();
  for (auto& [label, win] : windows_) {
    if (win->window) {
      g_signal_handlers_disconnect_by_data(win->window, win.get());
      gtk_widget_destroy(win->window);
    }
    if (win->css) g_object_unref(win->css);
  }
  windows_.clear();
  if (menubar_) g_object_unref(menubar_);
  if (app_) g_object_unref(app_);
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

void GtkBackend::run(BackendHost& host) {
  host_ = &host;
  identity_ = identity_from(host);
  if (!identity_.app_name.empty()) g_set_application_name(identity_.app_name.c_str());
  if (!identity_.app_id.empty()) g_set_prgname(identity_.app_id.c_str());

  // Single instance needs the session bus; without one this process simply runs on its own.
  if (auto problem = session_bus_problem()) {
    print_stderr("no session bus (" + *problem +
                 "); links opened by later launches will start another instance");
  } else {
    // The desktop's colour scheme is read while the program starts and followed afterwards.
    color_scheme_.start([this] { post([this] { appearance_changed(); }); });
  }

  app_ = gtk_application_new(identity_.app_id.empty() ? nullptr : identity_.app_id.c_str(),
                             G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(app_, "startup", G_CALLBACK(on_startup_cb), this);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate_cb), this);
  g_signal_connect(app_, "open", G_CALLBACK(on_open_cb), this);

  std::vector<std::string> args = process_arguments();
  if (args.empty()) args.push_back("velto");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  g_application_run(G_APPLICATION(app_), static_cast<int>(args.size()), argv.data());

  color_scheme_.stop();
  ended_.store(true);
  // A later launch that only forwarded its arguments never became ready: nothing to end.
  if (ready_) host.on_run_event(RunEvent{RunEventKind::Exit});
}

void GtkBackend::quit() {
  if (app_) g_application_quit(G_APPLICATION(app_));
}

void GtkBackend::on_startup() {
  // The loop keeps running while windows are hidden; only quit() ends it.
  g_application_hold(G_APPLICATION(app_));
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
  if (identity_.window_icon.size() == WINDOW_ICON_BYTES) {
    constexpr int SIZE = static_cast<int>(WINDOW_ICON_SIZE);
    GBytes* bytes = g_bytes_new(identity_.window_icon.data(), identity_.window_icon.size());
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, SIZE, SIZE, SIZE * 4);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }
  menubar_ = g_menu_new();
  gtk_application_set_menubar(app_, G_MENU_MODEL(menubar_));
}

void GtkBackend::ensure_ready() {
  if (ready_) return;
  ready_ = true;
  host_->on_ready();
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

GtkWin* GtkBackend::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

GtkWin* GtkBackend::find_by_view(WebKitWebView* view) const {
  for (const auto& [label, win] : windows_)
    if (win->view == view) return win.get();
  return nullptr;
}

GtkWin* GtkBackend::active_window() const {
  for (const auto& [label, win] : windows_)
    if (win->window && gtk_window_is_active(GTK_WINDOW(win->window))) return win.get();
  return windows_.empty() ? nullptr : windows_.begin()->second.get();
}

Result<GtkWin*> GtkBackend::get(const std::string& label) const {
  GtkWin* win = find(label);
  if (!win || !win->window) return no_window(label);
  return win;
}

void GtkBackend::window_destroyed(GtkWin* win) {
  win->window = nullptr;
  win->view = nullptr;
  auto it = windows_.find(win->label);
  if (it != windows_.end() && it->second.get() == win) {
    // Freed later: signal handlers of this window may still be on the stack.
    GtkWin* raw = it->second.release();
    windows_.erase(it);
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer p) -> gboolean {
          auto* w = static_cast<GtkWin*>(p);
          if (w->css) g_object_unref(w->css);
          delete w;
          return G_SOURCE_REMOVE;
        },
        raw, nullptr);
  }
}

Status GtkBackend::create_window(BackendWindowSpec spec) {
  if (!app_) return err("the event loop is not running");
  const WindowSpec& ws = spec.window;
  if (windows_.count(ws.label)) return err("a window with label " + ws.label + " already exists");

  auto owned = std::make_unique<GtkWin>();
  GtkWin* win = owned.get();
  win->backend = this;
  win->label = ws.label;

  win->window = gtk_application_window_new(app_);
  GtkWindow* gw = GTK_WINDOW(win->window);
  gtk_window_set_title(gw, ws.title.c_str());
  gtk_window_set_default_size(gw, static_cast<int>(std::lround(ws.inner_size.width)),
                              static_cast<int>(std::lround(ws.inner_size.height)));
  if (ws.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(ws.min_inner_size->width));
    hints.min_height = static_cast<int>(std::lround(ws.min_inner_size->height));
    gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (ws.position) {
    gtk_window_move(gw, static_cast<int>(std::lround(ws.position->x)),
                    static_cast<int>(std::lround(ws.position->y)));
  } else {
    gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  }
  windows_[ws.label] = std::move(owned);
  if (ws.window_background) (void)set_background_color(ws.label, *ws.window_background);

  win->view = make_web_view(win, spec);
  gtk_container_add(GTK_CONTAINER(win->window), GTK_WIDGET(win->view));
  gtk_widget_show(GTK_WIDGET(win->view));

  g_signal_connect(win->window, "delete-event", G_CALLBACK(on_delete), win);
  g_signal_connect(win->window, "destroy", G_CALLBACK(on_destroy), win);
  g_signal_connect(win->window, "configure-event", G_CALLBACK(on_configure), win);
  g_signal_connect(win->window, "notify::is-active", G_CALLBACK(on_active_changed), win);
  g_signal_connect(win->window, "notify::scale-factor", G_CALLBACK(on_scale_changed), win);
  g_signal_connect(win->window, "window-state-event", G_CALLBACK(on_window_state), win);

  // A window built hidden is made ready while its page loads: its X window, the web view's
  // drawing surface and the page's viewport at the window's size. Showing it later only maps
  // it, so the first frame after the load is not held up by all of that.
  if (!ws.visible) prepare_hidden(win);
  webkit_web_view_load_uri(win->view, ws.url.href().c_str());
  if (ws.visible) gtk_widget_show(win->window);
  return {};
}

bool GtkBackend::has_window(const std::string& label) const {
  GtkWin* win = find(label);
  return win && win->window;
}

Status GtkBackend::show(const std::string& label) {
  auto win = get(label);
  if (!win) return win.error();
  gtk_widget_show((*win)->window);
  return {};
}

Status GtkBackend::hide(const std::string& label) {
  auto win = get(label);
  if (!win) return win.error();
  gtk_widget_hide((*win)->window);
  return {};
}

Status GtkBackend::unminimize(const std::string& label) {
  auto win = get(label);
  if (!win) return win.error();
  gtk_window_deiconify(GTK_WINDOW((*win)->window));
  return {};
}

Status GtkBackend::set_focus(const std::string& label) {
  auto win = get(label);
  if (!win) return win.error();
  gtk_window_present(GTK_WINDOW((*win)->window));
  gtk_widget_grab_focus(GTK_WIDGET((*win)->view));
  return {};
}

Status GtkBackend::set_title(const std::string& label, const std::string& title) {
  auto win = get(label);
  if (!win) return win.error();
  gtk_window_set_title(GTK_WINDOW((*win)->window), title.c_str());
  return {};
}

Status GtkBackend::set_background_color(const std::string& label, Rgba color) {
  auto win = get(label);
  if (!win) return win.error();
  GtkWin* w = *win;
  if (!w->css) {
    w->css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(w->window),
                                   GTK_STYLE_PROVIDER(w->css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  char css[160];
  g_snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.4f); }", color.r, color.g,
             color.b, color.a / 255.0);
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(w->css, css, -1, &error)) {
    std::string text = error ? error->message : "invalid colour";
    g_clear_error(&error);
    return err(text);
  }
  return {};
}

Status GtkBackend::set_maximized(const std::string& label, bool maximized) {
  auto win = get(label);
  if (!win) return win.error();
  if (maximized)
    gtk_window_maximize(GTK_WINDOW((*win)->window));
  else
    gtk_window_unmaximize(GTK_WINDOW((*win)->window));
  return {};
}

Status GtkBackend::set_decorations(const std::string& label, bool decorated) {
  auto win = get(label);
  if (!win) return win.error();
  gtk_window_set_decorated(GTK_WINDOW((*win)->window), decorated);
  return {};
}

Result<bool> GtkBackend::is_visible(const std::string& label) {
  auto win = get(label);
  if (!win) return win.error();
  return static_cast<bool>(gtk_widget_get_visible((*win)->window));
}

Result<bool> GtkBackend::is_fullscreen(const std::string& label) {
  auto win = get(label);
  if (!win) return win.error();
  return ((*win)->state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<bool> GtkBackend::is_minimized(const std::string& label) {
  auto win = get(label);
  if (!win) return win.error();
  return ((*win)->state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkBackend::is_maximized(const std::string& label) {
  auto win = get(label);
  if (!win) return win.error();
  return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW((*win)->window)));
}

Result<bool> GtkBackend::is_decorated(const std::string& label) {
  auto win = get(label);
  if (!win) return win.error();
  return static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW((*win)->window)));
}

Result<double> GtkBackend::scale_factor(const std::string& label) {
  auto win = get(label);
  if (!win) return win.error();
  return static_cast<double>(scale_of((*win)->window));
}

Result<PhysicalSize> GtkBackend::inner_size(const std::string& label) {
  auto win = get(label);
  if (!win) return win.error();
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW((*win)->window), &w, &h);
  int s = scale_of((*win)->window);
  return PhysicalSize{static_cast<uint32_t>(std::max(0, w * s)),
                      static_cast<uint32_t>(std::max(0, h * s))};
}

Result<PhysicalPosition> GtkBackend::outer_position(const std::string& label) {
  auto win = get(label);
  if (!win) return win.error();
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW((*win)->window), &x, &y);
  int s = scale_of((*win)->window);
  return PhysicalPosition{x * s, y * s};
}

Result<Theme> GtkBackend::theme(const std::string& label) {
  auto win = get(label);
  if (!win) return win.error();
  if (!gtk_settings_get_default()) return err("no desktop settings");
  return desktop_theme();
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
  std::vector<GtkWin*> windows;
  for (const auto& [label, win] : windows_)
    if (win->window) windows.push_back(win.get());
  for (GtkWin* win : windows) {
    WindowEvent ev;
    ev.kind = WindowEventKind::ThemeChanged;
    emit_window_event(win, ev);
  }
}

Result<std::string> GtkBackend::title(const std::string& label) {
  auto win = get(label);
  if (!win) return win.error();
  const char* t = gtk_window_get_title(GTK_WINDOW((*win)->window));
  return std::string(t ? t : "");
}

Status GtkBackend::navigate(const std::string& label, const Url& url) {
  auto win = get(label);
  if (!win) return win.error();
  webkit_web_view_load_uri((*win)->view, url.href().c_str());
  return {};
}

Status GtkBackend::reload(const std::string& label) {
  auto win = get(label);
  if (!win) return win.error();
  webkit_web_view_reload((*win)->view);
  return {};
}

Status GtkBackend::set_zoom(const std::string& label, double factor) {
  auto win = get(label);
  if (!win) return win.error();
  if (!(factor > 0) || !std::isfinite(factor)) return err("invalid zoom factor");
  webkit_web_view_set_zoom_level((*win)->view, factor);
  return {};
}

Status GtkBackend::set_webview_background_color(const std::string& label, Rgba color) {
  auto win = get(label);
  if (!win) return win.error();
  GdkRGBA c = to_gdk(color);
  webkit_web_view_set_background_color((*win)->view, &c);
  return {};
}

Result<std::string> GtkBackend::webview_url(const std::string& label) {
  auto win = get(label);
  if (!win) return win.error();
  const char* uri = webkit_web_view_get_uri((*win)->view);
  if (!uri) return err("the web view has no address yet");
  return std::string(uri);
}

Status GtkBackend::send_to_page(const std::string& label, const std::string& document,
                                std::string json_message) {
  auto win = get(label);
  if (!win) return win.error();
  deliver_to_page((*win)->view, document, json_message);
  return {};
}

Status GtkBackend::send_reply(const std::string& label, const std::string& document, uint64_t id,
                              std::string json_message) {
  auto win = get(label);
  if (!win) return win.error();
  if (!(*win)->replies.answer(document, id, json_message)) {
    deliver_to_page((*win)->view, document, json_message);
  }
  return {};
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
  return launcher_entry_update(identity_.app_id.empty()
                                   ? std::string(g_get_prgname() ? g_get_prgname() : "velto")
                                   : identity_.app_id,
                               count);
}

void GtkBackend::show_message_dialog(MessageDialogSpec spec, std::function<void(bool)> answer) {
  GtkWindow* parent = nullptr;
  if (spec.parent_label) {
    if (GtkWin* win = find(*spec.parent_label); win && win->window) {
      parent = GTK_WINDOW(win->window);
    }
  }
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
  return notify(identity_.app_name.empty()
                    ? std::string(g_get_application_name() ? g_get_application_name() : "")
                    : identity_.app_name,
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
  return start_again(identity_.app_id, arguments);
}

void GtkBackend::detach() {
  color_scheme_.stop();
  ended_.store(true);
  host_ = nullptr;
  for (auto& [label, win] : windows_) {
    if (win->window) {
      g_signal_handlers_disconnect_by_data(win->window, win.get());
      gtk_widget_destroy(win->window);
      win->window = nullptr;
      win->view = nullptr;
    }
  }
  menu_items_.clear();
}

}  // namespace gtk
}  // namespace velto::shell
