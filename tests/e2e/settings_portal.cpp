/*
 * Serves the settings portal's ReadOne and Read calls for the appearance colour scheme, and its
 * version property, from a BusService owned by Impl, whose handlers reach Impl through user_data.
 * The colour scheme and the count of answered reads sit in Impl behind one mutex, which the
 * handlers share with set_color_scheme and reads.
 */
#include "settings_portal.h"

#include <gio/gio.h>

#include <mutex>

#include "bus_service.h"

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
  explicit Impl(uint32_t scheme) : color_scheme(scheme) {}

  mutable std::mutex mutex;
  uint32_t color_scheme = 0;
  int reads = 0;

  // Both methods take (namespace, key); any other pair fails with NotFound and is not counted as a
  // read.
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
    // Example: with scheme 1, ReadOne returns (<uint32 1>) and Read returns (<<uint32 1>>).
    if (g_strcmp0(method, "Read") == 0) v = g_variant_new_variant(v);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", v));
  }

  // Every property read gets 2 as the version; the interface declares only that property.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GError**, gpointer) {
    return g_variant_new_uint32(2);
  }

  // There is no set-property handler, so the version property stays read-only.
  static constexpr GDBusInterfaceVTable VTABLE = {on_call, on_property, nullptr, {}};

  // Last: it ends, and with it every call of the handlers, before the members above go.
  BusService service{{.name = "org.freedesktop.portal.Desktop",
                      .path = PATH,
                      .interface_xml = INTERFACE_XML,
                      .vtable = &VTABLE,
                      .user_data = this}};
};

SettingsPortal::SettingsPortal(uint32_t color_scheme)
    : impl_(std::make_unique<Impl>(color_scheme)) {}

SettingsPortal::~SettingsPortal() = default;

bool SettingsPortal::wait_ready(std::chrono::milliseconds timeout) {
  return impl_->service.wait_ready(timeout);
}

void SettingsPortal::set_color_scheme(uint32_t color_scheme) {
  {
    std::lock_guard lock(impl_->mutex);
    // The value changes before the signal, so a client that reads on SettingChanged already gets
    // the new scheme.
    impl_->color_scheme = color_scheme;
  }
  GDBusConnection* bus = impl_->service.bus();
  // When bus() gives no connection, only the stored value changes and no signal is sent.
  if (!bus) return;
  // A null destination sends the signal to every listener on the bus.
  g_dbus_connection_emit_signal(bus, nullptr, PATH, INTERFACE, "SettingChanged",
                                g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                              g_variant_new_uint32(color_scheme)),
                                nullptr);
  // Flushing makes the signal leave before this returns, so the test's next step cannot overtake
  // it.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

int SettingsPortal::reads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->reads;
}

}  // namespace velto::e2e
