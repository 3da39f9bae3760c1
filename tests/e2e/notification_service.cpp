#include "notification_service.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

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
  std::condition_variable changed;
  bool ready = false;
  bool held = false;
  uint32_t next_id = 1;
  std::vector<std::string> titles;
  std::vector<GDBusMethodInvocation*> waiting;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<Impl*>(data);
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
    g_variant_get_child(parameters, 3, "&s", &title);
    std::lock_guard lock(self->mutex);
    self->titles.emplace_back(title ? title : "");
    if (self->held) {
      self->waiting.push_back(invocation);
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", self->next_id++));
    }
    self->changed.notify_all();
  }

  void run() {
    g_main_context_push_thread_default(context);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTERFACE_XML, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    guint owner = 0;
    if (bus && info) {
      g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      owner = g_bus_own_name_on_connection(
          bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_REPLACE,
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
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context);
  }
};

NotificationService::NotificationService() : impl_(std::make_unique<Impl>()) {
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  impl_->thread = std::thread([this] { impl_->run(); });
}

NotificationService::~NotificationService() {
  hold(false);
  g_main_loop_quit(impl_->loop);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

bool NotificationService::wait_ready(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->ready; });
}

void NotificationService::hold(bool held) {
  std::vector<GDBusMethodInvocation*> answer;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->held = held;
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
