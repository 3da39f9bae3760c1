// The application behind every AppHandle, Window and MenuItem: owns the backend, the context,
// the components, the state and window registries, the handlers and the command bridge, and
// keeps the threading rules (main-thread operations run on the main thread; other threads post
// closures and wait for the main thread's reply with a deadline).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "shell/bridge.h"

namespace velto::shell {

// The error of every message or query once the event loop has ended.
inline constexpr std::string_view LOOP_ENDED_TEXT = "the event loop has ended";
// How long another thread waits for the main thread to answer a query or run a closure. A
// safety net against a stuck main thread, measured in real time.
inline constexpr std::chrono::seconds MAIN_THREAD_REPLY_DEADLINE{5};

// Closures the core hands the backend (posted tasks, dialog answers) stay here: the backend gets a
// stand-in that holds nothing of the closure, so that the application, once let go, can drop
// every closure the backend still holds, with whatever it holds. A stand-in that the backend
// drops uncalled drops its closure with it, as if the backend had held the closure itself.
template <class... Args>
class KeptClosures {
 public:
  using Fn = std::function<void(Args...)>;

  // The stand-in for `fn`: the first call takes the closure out and runs it.
  Fn keep(Fn fn) {
    uint64_t id = 0;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->closed) return [](Args...) {};
      id = ++shared_->next;
      shared_->kept.emplace(id, std::move(fn));
    }
    auto ticket = std::make_shared<Ticket>(shared_, id);
    return [ticket](Args... args) {
      Fn taken = ticket->take();
      if (taken) taken(std::forward<Args>(args)...);
    };
  }
  // Drops every closure (outside the lock) and keeps no more.
  void drop_all() {
    std::unordered_map<uint64_t, Fn> dropped;
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    dropped.swap(shared_->kept);
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::unordered_map<uint64_t, Fn> kept;
    uint64_t next = 0;
    bool closed = false;
  };
  struct Ticket {
    Ticket(const std::shared_ptr<Shared>& shared, uint64_t id) : shared(shared), id(id) {}
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { Fn dropped = take(); }
    Fn take() {
      std::shared_ptr<Shared> held = shared.lock();
      if (!held) return nullptr;
      std::lock_guard lock(held->mutex);
      auto it = held->kept.find(id);
      if (it == held->kept.end()) return nullptr;
      Fn fn = std::move(it->second);
      held->kept.erase(it);
      return fn;
    }
    std::weak_ptr<Shared> shared;
    uint64_t id;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

class AppCore;

// The core's record of one window: the application's handlers of it, the bridge's state of its
// page and the backend's window; what that window reports its events to. Used on the main
// thread only.
class WindowRecord final : public WindowEvents, public std::enable_shared_from_this<WindowRecord> {
 public:
  WindowRecord(AppCore& core, std::string label, WindowHandlers handlers);

  const std::string& label() const { return label_; }
  const WindowHandlers& handlers() const { return handlers_; }

  void window_event(WindowEvent& event) override;
  bool navigation(const Url& target) override;
  void page_load(const Url& url, PageLoadEvent event) override;
  bool download(DownloadEvent& event) override;
  PermissionDecision media_permission(const std::optional<Url>& top, MediaKind kind) override;
  std::optional<uint64_t> page_message(const CallingPage& page, std::string message) override;
  void new_window_request(const Url& target) override;
  void page_gone(PageGone reason, const std::string& detail) override;

  // The backend's window: set once it is made, destroyed with the record.
  std::unique_ptr<BackendWindow> native;
  // The bridge's state of the window's top-level page.
  PageState page;
  // False once the window has left the core's registry (destroyed, or never made).
  bool registered = true;

 private:
  Window handle() const;

  AppCore& core_;
  const std::string label_;
  const WindowHandlers handlers_;
};

class AppCore final : public AppEvents, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(std::shared_ptr<const AppContext> context, std::unique_ptr<Backend> backend,
          std::vector<std::unique_ptr<Component>> components, InvokeHandler invoke_handler,
          WindowEventHandler window_event_handler, SetupFn setup);
  ~AppCore() override;

  // Makes the invoke key and initialises the components in order.
  Status init();

  const AppContext& context() const { return *context_; }
  const std::shared_ptr<const AppContext>& context_ptr() const { return context_; }
  // Assembles the application from the builder (init included); what build_app answers.
  static Result<App> assemble(Builder builder, std::shared_ptr<const AppContext> context,
                              std::unique_ptr<Backend> backend);

  Backend& backend() const { return *backend_; }
  Bridge& bridge() { return *bridge_; }
  AppHandle handle();
  const InvokeHandler& invoke_handler() const { return invoke_handler_; }
  Component* component(std::string_view name) const;

  // The loop's life. begin_run before the backend runs (or starts, for tests); finish_run once
  // it has ended: relaunches when a restart was requested, and gives the exit status (failure
  // after a setup error, whose line it writes).
  void begin_run(RunEventHandler on_run_event);
  int finish_run();
  bool loop_finished() const { return loop_finished_.load(); }
  const std::optional<Error>& setup_error() const { return setup_error_; }

  // Posts a closure to the event loop; the error once the loop has ended.
  Status post(std::function<void()> task);
  // A window or application message: always queued, so it runs after the messages posted
  // before it and never inside the handler that sends it. A failure of the operation itself is
  // dropped; only posting can fail.
  Status post_message(std::function<void(Backend&)> message);
  // Runs `task` on the main thread (at once when called there) and waits for it.
  Status run_on_main_thread(std::function<void()> task);
  // A query answered by the main thread: at once on the main thread, else over a reply channel
  // with MAIN_THREAD_REPLY_DEADLINE.
  template <class T>
  Result<T> query(std::function<Result<T>(Backend&)> ask);

  // The same for one window: a message to it, dropped when the window has gone by then, and a
  // query of it, answered with the no-window error then.
  Status post_window_message(const std::string& label, std::function<void(BackendWindow&)> message);
  template <class T>
  Result<T> window_query(const std::string& label, std::function<Result<T>(BackendWindow&)> ask);

  // Managed state.
  bool manage(std::type_index type, std::shared_ptr<void> value);
  void* state(std::type_index type) const;
  // Every registration in order, with whether it was kept (the first of its type is).
  std::vector<std::pair<std::type_index, bool>> state_registrations() const;

  // Windows. The core is their one registry: it owns each backend window from its creation
  // until the window is destroyed.
  bool has_window(const std::string& label) const;
  std::vector<std::string> window_labels() const;
  Result<Window> build_window(WindowSpec spec);
  // The error of an operation on a window that does not exist (or no longer).
  static Error no_window(const std::string& label);
  // Shows a message dialog over its parent window, when that still exists (main thread).
  void show_message_dialog(MessageDialogSpec spec, const std::optional<Window>& parent,
                           std::function<void(bool)> answer);

  // Menus. The core is the one home of every custom item's state: made, changed and installed
  // on the main thread; read from any thread.
  Result<MenuItem> create_menu_item(std::string id, std::string text, bool enabled,
                                    std::optional<std::string> accelerator);
  Status set_menu_item_enabled(const std::string& id, bool enabled);
  Status set_menu_item_text(const std::string& id, std::string text);
  Result<bool> menu_item_enabled(const std::string& id) const;
  Result<std::string> menu_item_text(const std::string& id) const;
  Status set_app_menu(MenuBar bar);
  void set_menu_event_handler(MenuEventHandler handler);

  // Events.
  // To every listener, native and page; with `only_label`, to the pages of that window only.
  Status emit(const std::string& event, const nlohmann::json& payload,
              std::optional<std::string> only_label = std::nullopt);
  void listen(const std::string& event, EventListener listener);

  void request_exit(int status, bool restart);
  bool restart_requested() const { return restart_requested_.load(); }

  // Drops everything that may hold a handle to this application (the last App went away).
  void shutdown();

  // AppEvents.
  void on_ready() override;
  void on_run_event(RunEvent event) override;
  void on_menu_event(const std::string& id) override;
  void on_open_urls(std::vector<std::string> urls) override;
  std::optional<std::string> asset(std::string_view path) override;
  void on_appearance_changed() override;

  // A window event of the window of that label, as its record would hear it (main thread; the
  // harness uses it for a label the backend does not hold).
  void window_event(const std::string& label, WindowEvent& event);
  // The record of the window of that label, or null (any thread; the record is for the main
  // thread).
  std::shared_ptr<WindowRecord> window_record(const std::string& label) const;
  // The records of every window, in label order.
  std::vector<std::shared_ptr<WindowRecord>> window_records() const;

 private:
  friend class WindowRecord;
  // What a window's record hears of a window event: a Destroyed window leaves the registry.
  void on_window_event(const std::string& label, WindowRecord* record, WindowEvent& event);
  void deliver_run_event(const RunEvent& event);
  Status main_thread_only(std::string_view what) const;
  // The custom item `id`, changed on the main thread, or read; the error when there is none.
  Status change_menu_item(const std::string& id, const std::function<void(MenuModelItem&)>& change);
  template <class T>
  Result<T> menu_item_field(const std::string& id, T MenuModelItem::*field) const;

  std::shared_ptr<const AppContext> context_;
  std::unique_ptr<Backend> backend_;
  std::vector<std::unique_ptr<Component>> components_;
  InvokeHandler invoke_handler_;
  WindowEventHandler window_event_handler_;
  SetupFn setup_;
  RunEventHandler on_run_event_;
  std::unique_ptr<Bridge> bridge_;

  mutable std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::pair<std::type_index, bool>> state_registrations_;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<WindowRecord>> windows_;

  KeptClosures<> posted_;
  KeptClosures<bool> dialog_answers_;

  // Changed on the main thread only.
  mutable std::mutex menu_mutex_;
  std::map<std::string, MenuModelItem> menu_items_;

  mutable std::mutex handlers_mutex_;
  MenuEventHandler menu_handler_;
  std::map<std::string, std::vector<EventListener>> listeners_;

  bool setup_called_ = false;
  bool ready_delivered_ = false;
  std::optional<Error> setup_error_;
  std::atomic<bool> loop_finished_{false};
  std::atomic<bool> restart_requested_{false};
  std::atomic<int> exit_status_{0};
};

template <class T>
Result<T> AppCore::window_query(const std::string& label,
                                std::function<Result<T>(BackendWindow&)> ask) {
  return query<T>([this, label, ask = std::move(ask)](Backend&) -> Result<T> {
    std::shared_ptr<WindowRecord> record = window_record(label);
    if (!record || !record->native) return no_window(label);
    return ask(*record->native);
  });
}

template <class T>
Result<T> AppCore::query(std::function<Result<T>(Backend&)> ask) {
  if (backend_->is_main_thread()) {
    if (loop_finished_) return Error(std::string(LOOP_ENDED_TEXT));
    return ask(*backend_);
  }
  struct Reply {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Result<T>> value;

    void give(Result<T> answer) {
      std::lock_guard lock(mutex);
      if (value) return;
      value.emplace(std::move(answer));
      cv.notify_all();
    }
  };
  // Held only by the posted task: a task that the ending loop drops unrun answers at once.
  struct Answer {
    std::shared_ptr<Reply> reply;
    ~Answer() {
      if (reply) reply->give(Error(std::string(LOOP_ENDED_TEXT)));
    }
  };
  auto reply = std::make_shared<Reply>();
  auto answer = std::make_shared<Answer>();
  answer->reply = reply;
  Status posted =
      post([answer, ask = std::move(ask), this] { answer->reply->give(ask(*backend_)); });
  if (!posted) return posted.error();
  std::unique_lock lock(reply->mutex);
  if (!reply->cv.wait_for(lock, MAIN_THREAD_REPLY_DEADLINE,
                          [&] { return reply->value.has_value(); })) {
    return Error("the main thread did not answer in time");
  }
  return std::move(*reply->value);
}

// The application behind a handle, for the shell's own parts (components, harness).
AppCore& core_of(const AppHandle& app);

}  // namespace velto::shell
