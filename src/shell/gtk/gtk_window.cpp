// The GTK backend's windows: a GTK application window holding one web view, its signals, and
// the operations the core asks of it.
#include <algorithm>
#include <cmath>

#include "shell/gtk/gtk_internal.h"

namespace velto::shell::gtk {

namespace {

constexpr const char* WINDOW_KEY = "velto-window";

int scale_of(GtkWidget* w) {
  return std::max(1, gtk_widget_get_scale_factor(w));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  WindowEvent ev;
  ev.kind = WindowEventKind::CloseRequested;
  emit_window_event(win, ev);
  return ev.close_prevented() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  win->destroyed = true;
  WindowEvent ev;
  ev.kind = WindowEventKind::Destroyed;
  // The core lets the window go while it handles the event: `win` is gone afterwards.
  emit_window_event(win, ev);
}

// Reports the event when the event's value (its `field`) differs from the last one reported.
template <class T>
void report_change(GtkWin* win, std::optional<T>& last, WindowEventKind kind, T WindowEvent::*field,
                   const T& now) {
  if (last == now) return;
  last = now;
  WindowEvent ev;
  ev.kind = kind;
  ev.*field = now;
  emit_window_event(win, ev);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  int s = scale_of(widget);
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
  report_change(win, win->last_position, WindowEventKind::Moved, &WindowEvent::position,
                PhysicalPosition{x * s, y * s});
  report_change(win, win->last_size, WindowEventKind::Resized, &WindowEvent::size,
                PhysicalSize{static_cast<uint32_t>(std::max(0, w * s)),
                             static_cast<uint32_t>(std::max(0, h * s))});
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

}  // namespace

void emit_window_event(GtkWin* win, WindowEvent& event) {
  if (auto events = win->events()) events->window_event(event);
}

std::shared_ptr<WindowEvents> GtkWin::events() const {
  return events_.lock();
}

GtkWin::GtkWin(GtkBackend* owner, const BackendWindowSpec& spec, std::weak_ptr<WindowEvents> events)
    : backend(owner), events_(std::move(events)) {
  const WindowAttributes& ws = spec.window;
  window = GRef<GtkWidget>::share(gtk_application_window_new(backend->application()));
  GtkWindow* gw = gtk_window();
  g_object_set_data(G_OBJECT(gw), WINDOW_KEY, this);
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
  if (ws.window_background) (void)set_background_color(*ws.window_background);

  view = GRef<WebKitWebView>::share(make_web_view(this, spec));
  g_object_set_data(G_OBJECT(view.get()), WINDOW_KEY, this);
  gtk_container_add(GTK_CONTAINER(gw), GTK_WIDGET(view.get()));
  gtk_widget_show(GTK_WIDGET(view.get()));

  g_signal_connect(gw, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(gw, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(gw, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(gw, "notify::is-active", G_CALLBACK(on_active_changed), this);
  g_signal_connect(gw, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
  g_signal_connect(gw, "window-state-event", G_CALLBACK(on_window_state), this);
}

GtkWin::~GtkWin() {
  backend->forget_window(this);
  // None of this object's handlers may run once it has gone, and nothing may find it.
  for (GObject* object : {G_OBJECT(window.get()), G_OBJECT(view.get()), G_OBJECT(content.get())}) {
    if (!object) continue;
    g_signal_handlers_disconnect_by_data(object, this);
    if (g_object_get_data(object, WINDOW_KEY) == this)
      g_object_set_data(object, WINDOW_KEY, nullptr);
  }
  // Let go by the core while it still stands: the window closes without a Destroyed event.
  if (!destroyed && window) gtk_widget_destroy(window.get());
  // The calls still waiting are answered as their holder goes (declared last, it goes first).
}

GtkWin* GtkWin::of(gpointer widget) {
  if (!widget || !G_IS_OBJECT(widget)) return nullptr;
  return static_cast<GtkWin*>(g_object_get_data(G_OBJECT(widget), WINDOW_KEY));
}

void GtkWin::start(const WindowAttributes& spec) {
  if (!spec.visible) {
    // A window built hidden is made ready while its page loads: its X window, the web view's
    // drawing surface and the page's viewport at the window's size. Showing it later only maps
    // it, so the first frame after the load is not held up by all of that. A window built while
    // the application sets itself up waits for the menu bar the set-up installs: sized without
    // it, the view would be resized again when the window is shown.
    if (backend->setting_up()) {
      backend->prepare_after_setup(this);
    } else {
      prepare_hidden();
    }
  }
  webkit_web_view_load_uri(view.get(), spec.url.href().c_str());
  if (spec.visible) gtk_widget_show(window.get());
}

void GtkWin::prepare_hidden() {
  if (destroyed || gtk_widget_get_visible(window.get())) return;
  auto allocate = [this] {
    int width = 0, height = 0;
    gtk_window_get_default_size(gtk_window(), &width, &height);
    GtkRequisition minimum{}, natural{};
    gtk_widget_get_preferred_size(window.get(), &minimum, &natural);
    GtkAllocation allocation{0, 0, std::max(width, minimum.width),
                             std::max(height, minimum.height)};
    gtk_widget_size_allocate(window.get(), &allocation);
  };
  // The window makes its menu bar as it is realized, and realizing needs a size (the toolkit
  // would pick a small one): sized, realized, then sized again with the menu bar, as it will be
  // shown.
  allocate();
  gtk_widget_realize(window.get());
  allocate();
  gtk_widget_realize(GTK_WIDGET(view.get()));
}

Status GtkWin::show() {
  gtk_widget_show(window.get());
  return {};
}

Status GtkWin::hide() {
  gtk_widget_hide(window.get());
  return {};
}

Status GtkWin::unminimize() {
  gtk_window_deiconify(gtk_window());
  return {};
}

Status GtkWin::set_focus() {
  gtk_window_present(gtk_window());
  gtk_widget_grab_focus(GTK_WIDGET(view.get()));
  return {};
}

Status GtkWin::set_title(const std::string& text) {
  gtk_window_set_title(gtk_window(), text.c_str());
  return {};
}

Status GtkWin::set_background_color(Rgba color) {
  if (!css) {
    css = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_style_context_add_provider(gtk_widget_get_style_context(window.get()),
                                   GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  char text[160];
  g_snprintf(text, sizeof text, "window { background-color: rgba(%u,%u,%u,%.4f); }", color.r,
             color.g, color.b, color.a / 255.0);
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(css.get(), text, -1, &error)) {
    std::string why = error ? error->message : "invalid colour";
    g_clear_error(&error);
    return err(why);
  }
  return {};
}

Status GtkWin::set_maximized(bool maximized) {
  if (maximized)
    gtk_window_maximize(gtk_window());
  else
    gtk_window_unmaximize(gtk_window());
  return {};
}

Status GtkWin::set_decorations(bool decorated) {
  gtk_window_set_decorated(gtk_window(), decorated);
  return {};
}

Result<bool> GtkWin::is_visible() {
  return static_cast<bool>(gtk_widget_get_visible(window.get()));
}

Result<bool> GtkWin::is_fullscreen() {
  return (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<bool> GtkWin::is_minimized() {
  return (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<bool> GtkWin::is_maximized() {
  return static_cast<bool>(gtk_window_is_maximized(gtk_window()));
}

Result<bool> GtkWin::is_decorated() {
  return static_cast<bool>(gtk_window_get_decorated(gtk_window()));
}

Result<double> GtkWin::scale_factor() {
  return static_cast<double>(scale_of(window.get()));
}

Result<PhysicalSize> GtkWin::inner_size() {
  int w = 0, h = 0;
  gtk_window_get_size(gtk_window(), &w, &h);
  int s = scale_of(window.get());
  return PhysicalSize{static_cast<uint32_t>(std::max(0, w * s)),
                      static_cast<uint32_t>(std::max(0, h * s))};
}

Result<PhysicalPosition> GtkWin::outer_position() {
  int x = 0, y = 0;
  gtk_window_get_position(gtk_window(), &x, &y);
  int s = scale_of(window.get());
  return PhysicalPosition{x * s, y * s};
}

Result<Theme> GtkWin::theme() {
  if (!gtk_settings_get_default()) return err("no desktop settings");
  return backend->desktop_theme();
}

Result<std::string> GtkWin::title() {
  const char* t = gtk_window_get_title(gtk_window());
  return std::string(t ? t : "");
}

Status GtkWin::navigate(const Url& url) {
  webkit_web_view_load_uri(view.get(), url.href().c_str());
  return {};
}

Status GtkWin::reload() {
  webkit_web_view_reload(view.get());
  return {};
}

Status GtkWin::set_zoom(double factor) {
  if (!(factor > 0) || !std::isfinite(factor)) return err("invalid zoom factor");
  webkit_web_view_set_zoom_level(view.get(), factor);
  return {};
}

Status GtkWin::set_webview_background_color(Rgba color) {
  GdkRGBA c = to_gdk(color);
  webkit_web_view_set_background_color(view.get(), &c);
  return {};
}

Result<std::string> GtkWin::webview_url() {
  const char* uri = webkit_web_view_get_uri(view.get());
  if (!uri) return err("the web view has no address yet");
  return std::string(uri);
}

Status GtkWin::send_to_page(const std::string& document, std::string json_message) {
  deliver_to_page(view.get(), document, json_message);
  return {};
}

Status GtkWin::send_reply(const std::string& document, uint64_t id, std::string json_message) {
  if (!replies.answer(document, id, json_message)) {
    deliver_to_page(view.get(), document, json_message);
  }
  return {};
}

}  // namespace velto::shell::gtk
