/*
 * Stands in for the desktop notification service on the session bus. BusService delivers each
 * D-Bus call to Impl::on_call, which records the notification's title and either answers it with a
 * fresh id or, while hold(true) is in force, parks the invocation in Impl::waiting. hold(false)
 * later answers every parked call. All Impl state is shared between the bus thread and the test's
 * thread, so every read and write goes through Impl::mutex.
 */
#include "notification_service.h"

#include <gio/gio.h>

#include <mutex>

#include "bus_service.h"

namespace velto::e2e {

namespace {

constexpr const char* INTERFACE_XML =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/><arg type='s' "
    "direction='out'/></method>"
    "</interface></node>";

}  // namespace

struct NotificationService::Impl {
  mutable std::mutex mutex;
  bool held = false;
  uint32_t next_id = 1;
  std::vector<std::string> titles;
  // Invocations left unanswered while held, in arrival order.
  std::vector<GDBusMethodInvocation*> waiting;

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Any method other than the two named here is treated as Notify.
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      const gchar* none[] = {nullptr};
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(^as)", const_cast<gchar**>(none)));
      return;
    }
    if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "velto-e2e", "velto", "1", "1.2"));
      return;
    }
    const gchar* title = nullptr;
    // Child 3 is the fourth argument, the notification's summary in the interface above; "&s"
    // borrows it from `parameters`, so it is copied into `titles` before the call returns.
    g_variant_get_child(parameters, 3, "&s", &title);
    std::lock_guard lock(self->mutex);
    self->titles.emplace_back(title ? title : "");
    if (self->held) {
      self->waiting.push_back(invocation);
    } else {
      // Ids count up from 1: three unheld calls get 1, 2 and 3.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", self->next_id++));
    }
  }
  static constexpr GDBusInterfaceVTable VTABLE = {on_call, nullptr, nullptr, {}};

  // Last: it ends, and with it every call of on_call, before the members above go.
  BusService service{{.name = "org.freedesktop.Notifications",
                      .name_flags = G_BUS_NAME_OWNER_FLAGS_REPLACE,
                      .path = "/org/freedesktop/Notifications",
                      .interface_xml = INTERFACE_XML,
                      .vtable = &VTABLE,
                      .user_data = this}};
};

NotificationService::NotificationService() : impl_(std::make_unique<Impl>()) {}

NotificationService::~NotificationService() {
  // Releasing on destruction leaves no caller waiting on an invocation that would never be
  // answered.
  hold(false);
}

bool NotificationService::wait_ready(std::chrono::milliseconds timeout) {
  return impl_->service.wait_ready(timeout);
}

void NotificationService::hold(bool held) {
  std::vector<GDBusMethodInvocation*> answer;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->held = held;
    // Swapping under the lock and answering outside it lets on_call keep recording calls
    // meanwhile; each released call then takes the next id in order.
    if (!held) answer.swap(impl_->waiting);
  }
  for (GDBusMethodInvocation* invocation : answer) {
    uint32_t id = 0;
    {
      std::lock_guard lock(impl_->mutex);
      id = impl_->next_id++;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  }
}

size_t NotificationService::waiting() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->waiting.size();
}

std::vector<std::string> NotificationService::titles() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->titles;
}

}  // namespace velto::e2e
