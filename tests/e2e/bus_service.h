// A service on the case's own session bus, run by the test itself: one object with one interface,
// a well-known name, and a thread of its own whose main loop answers the calls. The desktop
// services the cases stand in for (notification_service.h, settings_portal.h) are built on it.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "shell/gtk/glib_loop_thread.h"

namespace velto::e2e {

class BusService {
 public:
  struct Definition {
    const char* name = nullptr;  // the well-known name to own
    GBusNameOwnerFlags name_flags = G_BUS_NAME_OWNER_FLAGS_NONE;
    const char* path = nullptr;           // the object's path
    const char* interface_xml = nullptr;  // introspection XML of one interface
    // The object's handlers, called on the service's thread with `user_data`, which must stay
    // valid until the service has ended.
    const GDBusInterfaceVTable* vtable = nullptr;
    void* user_data = nullptr;
  };

  // Connects to the session bus and starts the thread that registers the object and asks for the
  // name.
  explicit BusService(const Definition& definition);
  // Ends the loop, gives up the name and removes the object; no handler runs after it returns.
  ~BusService();
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  // True once the name is owned.
  bool wait_ready(std::chrono::milliseconds timeout);
  // The session bus connection (for signals), or null when there is no session bus.
  GDBusConnection* bus() const { return bus_; }

 private:
  void run(const shell::gtk::GLibLoopThread::RunLoop& run_loop);

  Definition definition_;
  GDBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_changed_;
  bool ready_ = false;
  shell::gtk::GLibLoopThread thread_;
};

}  // namespace velto::e2e
