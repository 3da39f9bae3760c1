/*
 * Publishes one D-Bus object under a well-known name on the session bus, from a GLib loop thread
 * of its own. The constructor connects and starts the thread. run registers the object, asks for
 * the name, and spins the loop until the destructor stops it, then releases both. wait_ready
 * blocks until the name-acquired callback sets ready_.
 */
#include "bus_service.h"

namespace velto::e2e {

BusService::BusService(const Definition& definition) : definition_(definition) {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  thread_.start([this](const shell::gtk::GLibLoopThread::RunLoop& run_loop) { run(run_loop); });
}

BusService::~BusService() {
  // The thread stops first because run still uses bus_ after its loop ends.
  thread_.stop();
  if (bus_) g_object_unref(bus_);
}

bool BusService::wait_ready(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return ready_changed_.wait_for(lock, timeout, [&] { return ready_; });
}

void BusService::run(const shell::gtk::GLibLoopThread::RunLoop& run_loop) {
  // The object's calls and the name's callbacks are dispatched on this thread's context.
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(definition_.interface_xml, nullptr);
  guint object = 0;
  guint owner = 0;
  // A failed connection or XML parse registers nothing, so ready_ stays false and wait_ready times
  // out.
  if (bus_ && info) {
    // Only the node's first interface is served.
    object = g_dbus_connection_register_object(bus_, definition_.path, info->interfaces[0],
                                               definition_.vtable, definition_.user_data, nullptr,
                                               nullptr);
  }
  if (object) {
    owner = g_bus_own_name_on_connection(
        bus_, definition_.name, definition_.name_flags,
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<BusService*>(data);
          std::lock_guard lock(self->mutex_);
          self->ready_ = true;
          self->ready_changed_.notify_all();
        },
        nullptr, this, nullptr);
  }
  run_loop();
  if (owner) g_bus_unown_name(owner);
  if (object) g_dbus_connection_unregister_object(bus_, object);
  if (info) g_dbus_node_info_unref(info);
}

}  // namespace velto::e2e
