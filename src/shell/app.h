// The window shell, application level: builder, application, copyable application handle,
// managed state by type, run events, restart, events to pages.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/invoke.h"
#include "shell/menu.h"
#include "shell/types.h"
#include "shell/window.h"

namespace velto {
struct AppContext;
}

namespace velto::shell {

class AppCore;
class AppHandle;

// A component of the shell (update, dialog, deep link, window state, opener, notification).
// Hooks run in the order the components were added.
class Component {
 public:
  virtual ~Component() = default;
  virtual std::string name() const = 0;
  // Called when the application is built, with the component's entry of the configuration's
  // component settings (null when it has none).
  virtual Status init(AppHandle app, const nlohmann::json& config) = 0;
  virtual void on_run_event(AppHandle app, const RunEvent& event);
  virtual void on_window_created(AppHandle app, const Window& window);
  // The component's commands, called by pages as "plugin:<name>|<command>". None by default.
  virtual const CommandTable& commands() const;
  // The system opened the application with URLs (deep links). Main thread.
  virtual void on_open_urls(AppHandle app, const std::vector<std::string>& urls);
  // Whether an argument the process was started with is given again when the application
  // restarts. A link the system opened the application with was delivered once and is not.
  virtual bool carries_on_restart(std::string_view argument) const;
};

using SetupFn = std::function<Status(AppHandle app)>;
using WindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;
using RunEventHandler = std::function<void(AppHandle app, const RunEvent& event)>;
using MenuEventHandler = std::function<void(AppHandle app, const std::string& id)>;
using EventListener = std::function<void(const std::string& payload_json)>;

class Builder {
 public:
  Builder();  // the default builder: the shell's own page API and command bridge
  Builder& add_component(std::unique_ptr<Component> component);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& setup(SetupFn setup);

 private:
  friend class AppCore;
  std::vector<std::unique_ptr<Component>> components_;
  InvokeHandler invoke_handler_;
  WindowEventHandler window_event_handler_;
  SetupFn setup_;
};

class App;
[[noreturn]] void run_event_loop(App app, RunEventHandler on_run_event);

class App {
 public:
  AppHandle handle() const;

 private:
  friend class AppCore;
  friend void run_event_loop(App, RunEventHandler);
  friend int run_event_loop_once(App, RunEventHandler);
  std::shared_ptr<AppCore> core_;
  // Shared by the copies of this App: when the last one goes away (tests; a running program
  // never returns from run_event_loop) the application releases its handlers, components and
  // states, which may hold handles to it.
  std::shared_ptr<void> owner_;
};

// Runs the event loop on the calling (main) thread. Calls the setup callback once when the loop
// is ready, then the run-event callback for every run event. Never returns: the process exits
// when the loop ends (after a requested restart, the application is started again first). A
// setup error stops the program with "Failed to setup app: error encountered during setup hook: "
// and the error.
[[noreturn]] void run_event_loop(App app, RunEventHandler on_run_event);
// The same loop, returning the exit status instead of ending the process (tests).
int run_event_loop_once(App app, RunEventHandler on_run_event);

// The application handle: copyable, usable from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core);

  const AppContext& context() const;

  // Managed state, one value per type; the first registration wins (returns false otherwise).
  template <class T>
  bool manage(T value) const {
    return manage_erased(typeid(T), std::make_shared<T>(std::move(value)));
  }
  // The same for a value made in place (states with locks or atomics cannot be moved).
  template <class T>
  bool manage_shared(std::shared_ptr<T> value) const {
    return manage_erased(typeid(T), std::move(value));
  }
  // The registered value, or null. Values live until the process ends.
  template <class T>
  T* try_state() const {
    return static_cast<T*>(state_erased(typeid(T)));
  }
  // For commands: the shell's missing-state error names the parameter and the command.
  template <class T>
  Result<T*> state_for(std::string_view field, std::string_view command) const {
    if (T* s = try_state<T>()) return s;
    return missing_state_error(field, command);
  }

  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> download_dir() const;

  std::optional<Window> get_window(const std::string& label) const;
  // Main thread only.
  Result<Window> build_webview_window(WindowSpec spec) const;
  Result<std::vector<Monitor>> available_monitors() const;
  Result<std::optional<Monitor>> primary_monitor() const;

  // Posts a closure to the event loop; fails once the loop has ended.
  Status post(std::function<void()> task) const;
  // Runs a closure on the main thread and waits until it has run (at once on the main thread).
  Status run_on_main_thread(std::function<void()> task) const;
  bool on_main_thread() const;

  // Menus (main thread only).
  Result<MenuItem> create_menu_item(std::string id, std::string text, bool enabled,
                                    std::optional<std::string> accelerator) const;
  Status set_app_menu(MenuBar bar) const;
  void set_menu_event_handler(MenuEventHandler handler) const;

  // Events: to every page of every web view and to native listeners of that name.
  Status emit(const std::string& event, const nlohmann::json& payload) const;
  void listen(const std::string& event, EventListener listener) const;

  // Ends the event loop; the application starts again after Exit has been handled.
  void restart() const;
  // Ends the event loop.
  void exit(int status = 0) const;

 private:
  friend AppCore& core_of(const AppHandle& app);
  bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  void* state_erased(std::type_index type) const;
  static Error missing_state_error(std::string_view field, std::string_view command);
  std::shared_ptr<AppCore> core_;
};

// The application's single main window: every lookup of it is by this label.
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

// Shows, restores and focuses the main window when it exists; the error of each message is
// ignored and does not stop the next. Safe from any thread.
void bring_main_window_to_front(const AppHandle& app);

}  // namespace velto::shell
