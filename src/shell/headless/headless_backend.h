// The in-memory backend for tests: a deterministic event loop on the test's thread that records
// every message, window, menu, dialog and hand-off, and answers queries from scripted values.
// Everything marked "main thread" is for the test's thread (the loop's thread) only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "shell/backend.h"

namespace velto::shell {

// One posted window or application message as the backend carried it out.
struct HeadlessMessage {
  std::string op;     // "show", "set_title", "navigate", "set_zoom", "set_dock_badge", ...
  std::string label;  // the window; empty for application messages
  std::string value;  // the argument as text: a title, an address, "1.1", "7" / "none", "r,g,b,a"
  bool operator==(const HeadlessMessage&) const = default;
};
void PrintTo(const HeadlessMessage& message, std::ostream* os);

// A window as the backend keeps it. Tests may change the fields (main thread) to script what
// the queries answer.
struct HeadlessWindow {
  BackendWindowSpec spec;  // as built
  std::string title;
  std::string url;  // the web view's address
  bool visible = false;
  bool focused = false;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool decorated = true;
  double scale_factor = 1.0;
  PhysicalSize inner_size;
  PhysicalPosition outer_position;
  Theme theme = Theme::Light;
  double zoom = 1.0;
  std::optional<Rgba> background;
  std::optional<Rgba> webview_background;
  // The token of the document the top frame shows (the harness gives every new document one).
  std::string document;
  std::vector<std::string> sent_to_page;  // every message the current documents took
  std::vector<uint64_t> reply_ids;        // the call id of every reply sent, in order
  // Messages addressed to a document that had gone by then (the page's bridge drops them).
  std::vector<std::string> dropped_for_gone_document;
};

struct HeadlessDialog {
  MessageDialogSpec spec;
  std::optional<std::string> parent;  // the label of the window it was shown over, if any
  std::optional<bool> answer;         // once answered
};

// What the backend handed to the system, each as one entry of its log.
struct HeadlessNotification {
  std::string title, body;
};
struct HeadlessOpenedUrl {
  std::string url;
};
struct HeadlessRevealed {
  std::filesystem::path path;
};
struct HeadlessAppDataRequest {
  std::string identifier;
};
struct HeadlessRelaunch {
  std::vector<std::string> arguments;
};

// One entry of the backend's log, in the order things happened: a message carried out, a window
// built (as the backend was told), a menu bar installed, a dialog shown, a hand-off.
using HeadlessEntry = std::variant<HeadlessMessage, BackendWindowSpec, MenuModel, HeadlessDialog,
                                   HeadlessNotification, HeadlessOpenedUrl, HeadlessRevealed,
                                   HeadlessAppDataRequest, HeadlessRelaunch>;

class HeadlessBackendWindow;

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // ---- the loop, step by step (main thread) ----
  // Makes the calling thread the main thread and calls host.on_ready().
  void start(AppEvents& host);
  // Runs the tasks queued now and those queued while they run; ends the loop (delivering Exit)
  // once quit() was asked. Returns the number of tasks run.
  size_t pump();
  // Like pump(), but also waits up to `real_wait` for a task from another thread when the queue
  // is empty. Returns the number of tasks run.
  size_t pump_for(std::chrono::milliseconds real_wait);
  // Pumps until `done()` holds, the loop has ended or `real_timeout` passed; returns done().
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds real_timeout = std::chrono::seconds(5));
  // Ends the loop now as a quit would: no more tasks, then the run event Exit.
  void end_loop();
  bool running() const;
  bool ended() const;
  bool quit_requested() const;
  size_t queued() const;
  AppEvents* host() const { return host_; }

  // ---- scripting (main thread unless said otherwise) ----
  // The application's window of that label (the application owns its windows); null if none.
  HeadlessWindow* window(const std::string& label);
  // What the window of that label reports its events to (the harness plays the web view with
  // it); null if none.
  std::shared_ptr<WindowEvents> events(const std::string& label) const;
  void set_monitors(std::vector<Monitor> monitors);
  void set_primary_monitor(std::optional<Monitor> monitor);
  // Any thread: a failing operation. The operation's name ("is_visible", "available_monitors",
  // "create_window", "set_menu", "show_notification", "open_url", "reveal_item_in_dir",
  // "relaunch", ...) answers this error until cleared with std::nullopt.
  void fail(const std::string& op, std::optional<std::string> error);
  // Any thread: the folders and their failures.
  void set_app_data_dir(Result<std::filesystem::path> dir);
  void set_download_dir(Result<std::filesystem::path> dir);
  // Any thread: while held, a notification waits (on the thread that shows it) until released.
  void hold_notifications(bool held);
  // The number of notifications waiting while held.
  size_t held_notifications() const;
  // Any thread: the arguments after the program's name that the process was started with.
  void set_launch_arguments(std::vector<std::string> arguments);
  // Dialogs: queued answers are given to the next dialogs in order (as a posted task, like a user
  // answering later); without one a dialog stays open until answer_dialog.
  void script_dialog_answer(bool accept);
  void answer_dialog(size_t index, bool accept);

  // ---- the record (any thread; copies) ----
  // Everything in order, and the entries of one kind (entries<HeadlessNotification>()).
  std::vector<HeadlessEntry> log() const;
  template <class T>
  std::vector<T> entries() const {
    std::lock_guard lock(record_mutex_);
    return entries_locked<T>(0);
  }
  // The messages carried out (since clear_messages), or those of one operation.
  std::vector<HeadlessMessage> messages() const;
  std::vector<HeadlessMessage> messages(const std::string& op) const;
  // Later calls of messages() list only what comes after; the rest of the log stays.
  void clear_messages();
  // Views of the log for the tests' convenience.
  std::vector<BackendWindowSpec> built_windows() const { return entries<BackendWindowSpec>(); }
  // Every bar installed, as the backend got it, and the items of the last one with their changes.
  std::vector<MenuModel> menus() const { return entries<MenuModel>(); }
  std::map<std::string, MenuModelItem> menu_items() const;
  std::vector<HeadlessDialog> dialogs() const { return entries<HeadlessDialog>(); }
  std::vector<std::pair<std::string, std::string>> notifications() const;
  std::vector<std::string> opened_urls() const;
  std::vector<std::filesystem::path> revealed() const;
  std::vector<std::string> app_data_dir_requests() const;  // the identifiers asked with
  // The badge now: the last one set.
  std::optional<int64_t> dock_badge() const;
  int relaunches() const;
  // The arguments of every relaunch, in order.
  std::vector<std::vector<std::string>> relaunch_arguments() const;

  // ---- Backend ----
  bool post(std::function<void()> task) override;
  bool is_main_thread() const override;
  void run(AppEvents& host) override;
  void quit() override;
  Result<std::unique_ptr<BackendWindow>> create_window(
      BackendWindowSpec spec, std::shared_ptr<WindowEvents> events) override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Status set_dock_badge(std::optional<int64_t> count) override;
  Status set_menu(const MenuModel& model) override;
  Status set_menu_item_enabled(const std::string& id, bool enabled) override;
  Status set_menu_item_text(const std::string& id, const std::string& text) override;
  void show_message_dialog(MessageDialogSpec spec, BackendWindow* parent,
                           std::function<void(bool)> answer) override;
  Status show_notification(const std::string& title, const std::string& body) override;
  Status open_url(const std::string& url) override;
  Status reveal_item_in_dir(const std::filesystem::path& path) override;
  Result<std::filesystem::path> app_data_dir(const std::string& identifier) override;
  Result<std::filesystem::path> download_dir() override;
  std::vector<std::string> launch_arguments() override;
  Status relaunch(const std::vector<std::string>& arguments) override;

 private:
  friend class HeadlessBackendWindow;
  void record(std::string op, std::string label, std::string value);
  void log_entry(HeadlessEntry entry);
  template <class T>
  std::vector<T> entries_locked(size_t from) const {
    std::vector<T> out;
    for (size_t i = from; i < log_.size(); ++i) {
      if (const T* entry = std::get_if<T>(&log_[i])) out.push_back(*entry);
    }
    return out;
  }
  std::optional<Error> failure(const std::string& op) const;
  bool run_one(std::unique_lock<std::mutex>& lock);
  HeadlessBackendWindow* live_window(const std::string& label) const;

  // The task queue and the loop's state.
  mutable std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> tasks_;
  bool started_ = false;
  bool quit_ = false;
  bool ended_ = false;
  std::atomic<std::thread::id> main_thread_;
  AppEvents* host_ = nullptr;

  // Main-thread state.
  std::map<std::string, HeadlessBackendWindow*> windows_;  // the live windows, not owned
  std::vector<Monitor> monitors_;
  std::optional<Monitor> primary_;
  std::vector<std::function<void(bool)>> dialog_answers_;
  std::deque<bool> scripted_answers_;

  // Failing operations: name and error (any thread).
  mutable std::mutex failures_mutex_;
  std::map<std::string, std::string> failures_;

  // The log and the any-thread scripts.
  mutable std::mutex record_mutex_;
  std::vector<HeadlessEntry> log_;
  size_t messages_from_ = 0;  // where messages() starts
  std::vector<std::string> launch_arguments_;
  std::condition_variable notification_released_;
  bool notifications_held_ = false;
  size_t held_notifications_ = 0;
  Result<std::filesystem::path> app_data_dir_;
  Result<std::filesystem::path> download_dir_;
};

}  // namespace velto::shell
