// Drives an application on the headless backend from a test, step by step on the test's thread:
// build it, start it (the setup callback runs), pump the tasks that were posted, play the events
// a real window system and web view would send, call commands as a page would, and end it.
//
//   HeadlessHarness h(context);
//   h.backend().set_monitors({...});            // script before or after building
//   ASSERT_TRUE(h.build(std::move(builder)).ok());
//   h.start(handle_run_event);                  // setup, then the run event Ready
//   h.load_page("main", url);                   // Started + Finished through the handlers
//   PageReply r = h.invoke("main", HeadlessHarness::remote_page(url), "set_window_title",
//                          {{"title", "Inbox"}});
//   h.pump();
//   EXPECT_EQ(h.backend().window("main")->title, "Inbox - Velto");
//   EXPECT_EQ(h.exit(), 0);                     // Exit to the components and the application
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/headless/headless_backend.h"

namespace velto::shell {

// A reply as the page API receives it.
struct PageReply {
  bool ok = false;
  nlohmann::json payload;  // ok
  std::string error;       // not ok
};

class HeadlessHarness {
 public:
  explicit HeadlessHarness(std::shared_ptr<const AppContext> context);
  ~HeadlessHarness();
  HeadlessHarness(const HeadlessHarness&) = delete;
  HeadlessHarness& operator=(const HeadlessHarness&) = delete;

  // The backend (owned by the application once built; scriptable before that too).
  HeadlessBackend& backend() { return *backend_; }

  // build_app with this harness's backend. Once.
  Status build(Builder builder);
  AppHandle app() const;

  // Starts the loop: the setup callback, then the run event Ready. A setup error ends the loop at
  // once (see setup_error and exit_status).
  void start(RunEventHandler on_run_event = {});
  std::optional<std::string> setup_error() const;

  // Runs the queued tasks (see HeadlessBackend::pump); ends the loop when a quit was asked.
  size_t pump();
  // Also waits up to `real_wait` for a task posted by another thread.
  size_t pump_for(std::chrono::milliseconds real_wait = std::chrono::milliseconds(50));
  // Pumps until `done()` holds (true), the loop ends or `real_timeout` passes (false).
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds real_timeout = std::chrono::seconds(5));

  // The managed states in the order they were registered (only those kept: a second value of a
  // type is not listed), and every registration attempt with whether it was kept.
  std::vector<std::type_index> registered_states() const;
  std::vector<std::pair<std::type_index, bool>> state_registrations() const;

  // The labels of the application's windows.
  std::vector<std::string> window_labels() const;
  // The handlers the application's window of that label was built with (the core keeps them;
  // the backend is told values only); none when there is no such window.
  std::optional<WindowHandlers> window_handlers(const std::string& label) const;

  bool loop_ended() const { return exit_status_.has_value(); }
  // The status the loop ended with (after a restart the backend's relaunch has been called).
  std::optional<int> exit_status() const { return exit_status_; }
  // Asks the application to exit as the Quit item would, and pumps until the loop has ended.
  int exit(int status = 0);

  // ---- events (main thread) ----
  void run_event(RunEventKind kind);
  // Delivers the event to the application-wide handler; returns it afterwards (close_prevented).
  WindowEvent window_event(const std::string& label, WindowEvent event);
  WindowEvent close_requested(const std::string& label);
  WindowEvent focused(const std::string& label, bool focused);
  WindowEvent moved(const std::string& label, PhysicalPosition position);
  WindowEvent resized(const std::string& label, PhysicalSize size);
  bool navigation(const std::string& label, const Url& target);
  // Started gives the window's top frame a new document (HeadlessWindow::document).
  void page_load(const std::string& label, const Url& url, PageLoadEvent event);
  // Sets the web view's address, then page load Started and Finished.
  void load_page(const std::string& label, const Url& url);
  bool download(const std::string& label, DownloadEvent& event);
  // A page asks for a new window for the address, as a link with target "_blank" would.
  void new_window_request(const std::string& label, const Url& target);
  void page_gone(const std::string& label, PageGone reason, const std::string& detail = "");
  // A page asks for media capture; `top`: the address of the page at the top of the window.
  PermissionDecision media_permission(const std::string& label, const std::optional<Url>& top,
                                      MediaKind kind);
  void menu_choice(const std::string& id);
  void open_urls(std::vector<std::string> urls);

  // ---- the command bridge, as the page API uses it ----
  const std::string& invoke_key() const;
  // A call from the window's current document unless `page` names another one.
  static CallingPage local_page();
  static CallingPage remote_page(const Url& url);
  // Sends one call (with the invoke key, or `key` when given) and returns its id.
  uint64_t send_call(const std::string& label, const CallingPage& page, const std::string& command,
                     const nlohmann::json& args, std::optional<std::string> key = std::nullopt);
  // A raw message from the page API; the id of the call the bridge answers, if any.
  std::optional<uint64_t> send_page_message(const std::string& label, const CallingPage& page,
                                            const std::string& message);
  // The replies for a call so far (exactly one is expected).
  std::vector<PageReply> replies(const std::string& label, uint64_t id) const;
  // Pumps until the call's reply has arrived; none after `real_timeout`.
  std::optional<PageReply> wait_reply(
      const std::string& label, uint64_t id,
      std::chrono::milliseconds real_timeout = std::chrono::seconds(5));
  // send_call + wait_reply; a missing reply is returned as an error reply "no reply".
  PageReply invoke(const std::string& label, const CallingPage& page, const std::string& command,
                   const nlohmann::json& args = nlohmann::json::object());
  // Every event message delivered to the window's page ({"kind":"event",...}).
  std::vector<nlohmann::json> page_events(const std::string& label) const;

 private:
  void after_pump();
  // An event of that kind, filled in by `change` with what the window's queries answer from now
  // on (the window is null when the backend does not hold it), then delivered.
  WindowEvent window_change(const std::string& label, WindowEventKind kind,
                            const std::function<void(WindowEvent&, HeadlessWindow*)>& change);
  AppCore& core() const;

  std::shared_ptr<const AppContext> context_;
  std::unique_ptr<HeadlessBackend> owned_backend_;  // until build
  HeadlessBackend* backend_;
  std::optional<App> app_;
  std::optional<int> exit_status_;
  uint64_t next_id_ = 1;
  uint64_t documents_ = 0;
};

}  // namespace velto::shell
