/*
 * Works out whether the desktop prefers a light or a dark look. decide_theme uses the portal's
 * color scheme when it is one of the two stated preferences; otherwise it uses the GTK theme's
 * dark hint or a theme name containing "dark". ColorSchemeWatcher runs run() on its own
 * GLibLoopThread. There it connects to the session bus, subscribes to SettingChanged and then
 * reads the value once. Every value passes through update(), which stores it under the mutex and
 * calls the changed callback only when the value really differs.
 */
#include "shell/gtk/gtk_appearance.h"

#include <string>

#include "base/ascii.h"

namespace velto::shell::gtk {

namespace {

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS_INTERFACE = "org.freedesktop.portal.Settings";
constexpr const char* APPEARANCE_NAMESPACE = "org.freedesktop.appearance";
constexpr const char* COLOR_SCHEME_KEY = "color-scheme";
// A portal started on demand by the bus may take a moment; nobody waits for this thread.
constexpr int READ_TIMEOUT_MS = 10000;

bool contains_dark(std::string_view name) {
  return ascii_lower(name).find("dark") != std::string::npos;
}

}  // namespace

Theme decide_theme(std::optional<uint32_t> color_scheme, bool theme_prefers_dark,
                   std::string_view theme_name) {
  // Any other value, or none, falls back to the theme. For example, no scheme and theme name
  // "Adwaita-Dark" lowercase to "adwaita-dark", which contains "dark", so the result is Dark.
  if (color_scheme == COLOR_SCHEME_PREFER_DARK) return Theme::Dark;
  if (color_scheme == COLOR_SCHEME_PREFER_LIGHT) return Theme::Light;
  return theme_prefers_dark || contains_dark(theme_name) ? Theme::Dark : Theme::Light;
}

std::optional<uint32_t> color_scheme_of(GVariant* value) {
  if (!value) return std::nullopt;
  // This is its own reference, so the loop can drop each layer while the caller's reference stays
  // untouched.
  GVariant* inner = g_variant_ref(value);
  // Older portals wrap the value of Read in a second variant.
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  std::optional<uint32_t> out;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(inner);
  g_variant_unref(inner);
  return out;
}

ColorSchemeWatcher::~ColorSchemeWatcher() {
  stop();
}

void ColorSchemeWatcher::start(std::function<void()> changed) {
  if (thread_.running()) return;
  changed_ = std::move(changed);
  cancellable_ = g_cancellable_new();
  thread_.start([this](const GLibLoopThread::RunLoop& run_loop) { run(run_loop); });
}

void ColorSchemeWatcher::stop() {
  if (!thread_.running()) return;
  {
    std::lock_guard lock(mutex_);
    // Cleared under the lock first, so an update racing with stop finds no callback to call.
    changed_ = nullptr;
  }
  // Cancelling ends a pending bus connection or Read call, so the thread can reach the loop or
  // return, and the join in thread_.stop() finishes.
  g_cancellable_cancel(cancellable_);
  thread_.stop();
  g_object_unref(cancellable_);
  cancellable_ = nullptr;
}

std::optional<uint32_t> ColorSchemeWatcher::color_scheme() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void ColorSchemeWatcher::update(std::optional<uint32_t> value, bool from_signal) {
  std::function<void()> changed;
  {
    std::lock_guard lock(mutex_);
    // Once a signal has arrived, a later result of the initial read is dropped, because it may be
    // older than the signal's value.
    if (from_signal) {
      signalled_ = true;
    } else if (signalled_) {
      return;
    }
    if (value == value_) return;
    value_ = value;
    changed = changed_;
  }
  // Called outside the lock, so the callback may call color_scheme() without deadlocking.
  if (changed) changed();
}

void ColorSchemeWatcher::run(const GLibLoopThread::RunLoop& run_loop) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable_, nullptr);
  if (!bus) return;
  // Subscribed before the first read, so a change in between is not missed.
  guint subscription = g_dbus_connection_signal_subscribe(
      bus, PORTAL_NAME, SETTINGS_INTERFACE, "SettingChanged", PORTAL_PATH, APPEARANCE_NAMESPACE,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer self) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
        if (g_strcmp0(ns, APPEARANCE_NAMESPACE) == 0 && g_strcmp0(key, COLOR_SCHEME_KEY) == 0) {
          // Runs on the watcher's thread, because the subscription was made there with its context
          // as the default.
          static_cast<ColorSchemeWatcher*>(self)->update(color_scheme_of(value), true);
        }
        g_variant_unref(value);
      },
      this, nullptr);

  // ReadOne answers the value itself; portals older than it only have Read.
  std::optional<uint32_t> first;
  for (const char* method : {"ReadOne", "Read"}) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, PORTAL_NAME, PORTAL_PATH, SETTINGS_INTERFACE, method,
        g_variant_new("(ss)", APPEARANCE_NAMESPACE, COLOR_SCHEME_KEY), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, READ_TIMEOUT_MS, cancellable_, &error);
    if (reply) {
      GVariant* value = g_variant_get_child_value(reply, 0);
      first = color_scheme_of(value);
      g_variant_unref(value);
      g_variant_unref(reply);
      break;
    }
    // Only an unknown ReadOne falls through to Read; any other failure, a timeout for example,
    // leaves first empty.
    bool unknown_method = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_clear_error(&error);
    if (!unknown_method) break;
  }
  update(first, false);

  run_loop();
  // Torn down on this thread once stop() has quit the loop.
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_object_unref(bus);
}

}  // namespace velto::shell::gtk
