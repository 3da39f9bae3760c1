#include "settings_portal.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace velto::e2e {

namespace {

constexpr const char* PATH = "/org/freedesktop/portal/desktop";
constexpr const char* INTERFACE = "org.freedesktop.portal.Settings";

constexpr const char* INTERFACE_XML =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "<property name='version' type='u' access='read'/>"
    "</interface></node>";

}  // namespace

struct SettingsPortal::Impl {
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  uint32_t color_scheme = 0;
  int reads = 0;
  GDBusConnection* bus = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &ns, &key);
    if (g_strcmp0(ns, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
      return;
    }
    uint32_t value = 0;
    {
      std::lock_guard lock(self->mutex);
      ++self->reads;
      value = self->color_scheme;
    }
    // Read wraps the value in a second variant, as portals did before ReadOne existed.
    GVariant* v = g_variant_new_uint32(value);
    if (g_strcmp0(method, "Read") == 0) v = g_variant_new_variant(v);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", v));
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GError**, gpointer) {
    return g_variant_new_uint32(2);
  }

  void run() {
    g_main_context_push_thread_default(context);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
    guint owner = 0;
    if (bus && info) {
      g_dbus_connection_register_object(bus, PATH, info->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      owner = g_bus_own_name_on_connection(
          bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer data) {
            auto* self = static_cast<Impl*>(data);
            std::lock_guard lock(self->mutex);
            self->ready = true;
            self->changed.notify_all();
          },
          nullptr, this, nullptr);
    }
    g_main_loop_run(loop);
    if (owner) g_bus_unown_name(owner);
    if (info) g_dbus_node_info_unref(info);
    g_main_context_pop_thread_default(context);
  }
};

SettingsPortal::SettingsPortal(uint32_t color_scheme) : impl_(std::make_unique<Impl>()) {
  impl_->color_scheme = color_scheme;
  impl_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  impl_->thread = std::thread([this] { impl_->run(); });
}

SettingsPortal::~SettingsPortal() {
  g_main_context_invoke(
      impl_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
  if (impl_->bus) g_object_unref(impl_->bus);
}

bool SettingsPortal::wait_ready(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->ready; });
}

void SettingsPortal::set_color_scheme(uint32_t color_scheme) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->color_scheme = color_scheme;
  }
  if (!impl_->bus) return;
  g_dbus_connection_emit_signal(impl_->bus, nullptr, PATH, INTERFACE, "SettingChanged",
                                g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                              g_variant_new_uint32(color_scheme)),
                                nullptr);
  g_dbus_connection_flush_sync(impl_->bus, nullptr, nullptr);
}

int SettingsPortal::reads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->reads;
}

}  // namespace velto::e2e
