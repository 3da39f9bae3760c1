/*
 * An in-memory Backend for tests: a task queue that the test's thread drains on its own schedule,
 * plus a log of everything the program asked for. pump(), pump_for() and pump_until() run queued
 * tasks in steps; run() drains them the way a real loop would. Both hand off to end_loop() once
 * quit() is asked. Windows are HeadlessBackendWindow objects: each registers itself under its
 * label, keeps a HeadlessWindow the tests can read and change, and records its operations through
 * the backend. Queries answer the error set by fail() for their operation name, if there is one.
 * The accessors at the end rebuild views such as menu items and the dock badge by replaying the
 * log in order.
 */
#include "shell/headless/headless_backend.h"

#include <charconv>

namespace velto::shell {

namespace {

// The shortest text that reads back as the same double, e.g. 1.1 gives "1.1"; if to_chars reports
// an error the text is "?".
std::string number_text(double value) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// The four components joined by commas in r,g,b,a order, the form a HeadlessMessage value takes
// for colors.
std::string color_text(Rgba c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
         std::to_string(c.a);
}

}  // namespace

// Prints a message as {op, "label", "value"}, e.g. {show, "main", ""}, so that failed test
// expectations show messages readably.
void PrintTo(const HeadlessMessage& m, std::ostream* os) {
  *os << "{" << m.op << ", \"" << m.label << "\", \"" << m.value << "\"}";
}

// The main thread is the constructing thread until start() rebinds it. Both folders start as
// errors, so app_data_dir() and download_dir() fail until a test sets them.
HeadlessBackend::HeadlessBackend()
    : main_thread_(std::this_thread::get_id()),
      app_data_dir_(Error("no application data folder is set in this test")),
      download_dir_(Error("no download folder is set in this test")) {}

HeadlessBackend::~HeadlessBackend() = default;

// ---- the loop ----

bool HeadlessBackend::post(std::function<void()> task) {
  {
    std::lock_guard lock(queue_mutex_);
    // Once quit is asked or the loop has ended, the task is refused and goes away with the
    // argument; the caller learns this from the false result.
    if (quit_ || ended_) return false;
    tasks_.push_back(std::move(task));
  }
  // The notification comes after the lock is released, so a woken waiter does not block at once on
  // the mutex.
  queue_cv_.notify_all();
  return true;
}

bool HeadlessBackend::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_.load();
}

void HeadlessBackend::start(AppEvents& host) {
  {
    std::lock_guard lock(queue_mutex_);
    // A second start() changes nothing: the host and main thread of the first call stay.
    if (started_) return;
    started_ = true;
    host_ = &host;
  }
  main_thread_ = std::this_thread::get_id();
  // on_ready runs outside the lock, so it may post tasks.
  host.on_ready();
}

bool HeadlessBackend::run_one(std::unique_lock<std::mutex>& lock) {
  // The caller holds `lock`. After quit nothing more runs, even when tasks are queued; end_loop
  // drops them.
  if (quit_ || tasks_.empty()) return false;
  std::function<void()> task = std::move(tasks_.front());
  tasks_.pop_front();
  // The lock is released while the task runs, so the task can post (post takes queue_mutex_)
  // without deadlocking.
  lock.unlock();
  task();
  // Destroys the task's captured state while still unlocked, in case those destructors post or
  // lock.
  task = nullptr;
  lock.lock();
  return true;
}

size_t HeadlessBackend::pump() {
  size_t count = 0;
  bool end = false;
  {
    std::unique_lock lock(queue_mutex_);
    // Before start() or after the loop has ended, nothing runs and the result is 0.
    if (!started_ || ended_) return 0;
    while (run_one(lock)) ++count;
    // Tasks queued by running tasks are taken in the same loop, so the count covers them too.
    end = quit_ && !ended_;
  }
  // end_loop takes the lock itself and calls the host, so it runs only after this scope has
  // released the lock.
  if (end) end_loop();
  return count;
}

size_t HeadlessBackend::pump_for(std::chrono::milliseconds real_wait) {
  size_t count = pump();
  // Waits only when the first pump found nothing to do.
  if (count > 0) return count;
  {
    std::unique_lock lock(queue_mutex_);
    if (!started_ || ended_) return 0;
    // Wakes early on a task from another thread or on quit; the second pump then runs the task or
    // ends the loop.
    queue_cv_.wait_for(lock, real_wait, [&] { return quit_ || !tasks_.empty(); });
  }
  return pump();
}

bool HeadlessBackend::pump_until(const std::function<bool()>& done,
                                 std::chrono::milliseconds real_timeout) {
  const auto deadline = std::chrono::steady_clock::now() + real_timeout;
  for (;;) {
    pump();
    if (done()) return true;
    // At the deadline or after the end, done() is checked once more, so a condition that came true
    // in the last pump still counts.
    if (ended() || std::chrono::steady_clock::now() >= deadline) return done();
    // Other threads may change what done() looks at without posting: look again soon.
    std::unique_lock lock(queue_mutex_);
    // The short 2 ms wait caps how long a change made without a post can go unseen.
    queue_cv_.wait_for(lock, std::chrono::milliseconds(2),
                       [&] { return quit_ || !tasks_.empty(); });
  }
}

void HeadlessBackend::end_loop() {
  std::deque<std::function<void()>> dropped;
  AppEvents* host = nullptr;
  {
    std::lock_guard lock(queue_mutex_);
    // Ending happens only once; a later call returns at once.
    if (ended_) return;
    quit_ = true;
    // The queued tasks are moved out and destroyed after the lock is released, because their
    // destructors may post; those posts are refused, since quit_ is already set.
    dropped.swap(tasks_);
    host = host_;
  }
  queue_cv_.notify_all();
  dropped.clear();
  // Exit is delivered before ended_ is set, so during the host's handler running() is still true
  // and ended() is still false.
  if (host) host->on_run_event(RunEvent{RunEventKind::Exit});
  {
    std::lock_guard lock(queue_mutex_);
    ended_ = true;
  }
  queue_cv_.notify_all();
}

void HeadlessBackend::run(AppEvents& host) {
  start(host);
  {
    std::unique_lock lock(queue_mutex_);
    for (;;) {
      // Tasks run one at a time, and the predicate checks quit_ first, so tasks still queued when
      // quit comes are dropped, not run.
      queue_cv_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
      if (quit_) break;
      run_one(lock);
    }
  }
  end_loop();
}

void HeadlessBackend::quit() {
  {
    std::lock_guard lock(queue_mutex_);
    // The loop ends later, in pump() or run(), rather than here. Each call records a "quit"
    // message, including repeated calls.
    quit_ = true;
  }
  queue_cv_.notify_all();
  record("quit", "", "");
}

bool HeadlessBackend::running() const {
  std::lock_guard lock(queue_mutex_);
  return started_ && !ended_;
}

bool HeadlessBackend::ended() const {
  std::lock_guard lock(queue_mutex_);
  return ended_;
}

bool HeadlessBackend::quit_requested() const {
  std::lock_guard lock(queue_mutex_);
  return quit_;
}

size_t HeadlessBackend::queued() const {
  std::lock_guard lock(queue_mutex_);
  return tasks_.size();
}

// ---- scripting ----

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors) {
  // These have no lock, so they are for the main thread only.
  monitors_ = std::move(monitors);
}

void HeadlessBackend::set_primary_monitor(std::optional<Monitor> monitor) {
  primary_ = std::move(monitor);
}

void HeadlessBackend::fail(const std::string& op, std::optional<std::string> error) {
  std::lock_guard lock(failures_mutex_);
  // A present error sets or replaces the failure of `op`; std::nullopt removes it.
  if (error) {
    failures_[op] = *error;
  } else {
    failures_.erase(op);
  }
}

std::optional<Error> HeadlessBackend::failure(const std::string& op) const {
  std::lock_guard lock(failures_mutex_);
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  // Each call builds a new Error from the stored text.
  return Error(it->second);
}

void HeadlessBackend::set_app_data_dir(Result<std::filesystem::path> dir) {
  std::lock_guard lock(record_mutex_);
  app_data_dir_ = std::move(dir);
}

void HeadlessBackend::set_download_dir(Result<std::filesystem::path> dir) {
  std::lock_guard lock(record_mutex_);
  download_dir_ = std::move(dir);
}

void HeadlessBackend::hold_notifications(bool held) {
  {
    std::lock_guard lock(record_mutex_);
    notifications_held_ = held;
  }
  // Releasing wakes every show_notification that is waiting. The notification comes after the lock
  // is released.
  notification_released_.notify_all();
}

size_t HeadlessBackend::held_notifications() const {
  std::lock_guard lock(record_mutex_);
  return held_notifications_;
}

void HeadlessBackend::set_launch_arguments(std::vector<std::string> arguments) {
  std::lock_guard lock(record_mutex_);
  launch_arguments_ = std::move(arguments);
}

void HeadlessBackend::script_dialog_answer(bool accept) {
  // Has no lock (main thread). show_message_dialog uses these in FIFO order.
  scripted_answers_.push_back(accept);
}

void HeadlessBackend::answer_dialog(size_t index, bool accept) {
  std::function<void(bool)> answer;
  {
    std::lock_guard lock(record_mutex_);
    HeadlessDialog* dialog = nullptr;
    size_t seen = 0;
    // `index` counts only the dialogs in the log, from 0: in a log of [message, dialog, spec,
    // dialog], index 1 is the second dialog.
    for (HeadlessEntry& entry : log_) {
      auto* shown = std::get_if<HeadlessDialog>(&entry);
      if (shown && seen++ == index) {
        dialog = shown;
        break;
      }
    }
    // An unknown index does nothing, and so does a dialog that is already answered, so only the
    // first answer counts.
    if (!dialog || dialog->answer) return;
    dialog->answer = accept;
  }
  // The callback is moved out, so it runs at most once. It runs outside record_mutex_, so it may
  // record or show more.
  if (index < dialog_answers_.size()) answer = std::move(dialog_answers_[index]);
  if (answer) answer(accept);
}

// ---- the record ----

void HeadlessBackend::log_entry(HeadlessEntry entry) {
  std::lock_guard lock(record_mutex_);
  log_.push_back(std::move(entry));
}

void HeadlessBackend::record(std::string op, std::string label, std::string value) {
  log_entry(HeadlessMessage{std::move(op), std::move(label), std::move(value)});
}

std::vector<HeadlessEntry> HeadlessBackend::log() const {
  std::lock_guard lock(record_mutex_);
  return log_;
}

std::vector<HeadlessMessage> HeadlessBackend::messages() const {
  std::lock_guard lock(record_mutex_);
  // The messages start at messages_from_; the other entry kinds are always counted from the start
  // of the log.
  return entries_locked<HeadlessMessage>(messages_from_);
}

std::vector<HeadlessMessage> HeadlessBackend::messages(const std::string& op) const {
  std::vector<HeadlessMessage> out = messages();
  // Filters a copy, so it gives the same cut as messages(): only messages made since
  // clear_messages.
  std::erase_if(out, [&](const HeadlessMessage& m) { return m.op != op; });
  return out;
}

void HeadlessBackend::clear_messages() {
  std::lock_guard lock(record_mutex_);
  // Only moves the start of messages(): log(), entries<>() and the replaying views still see all
  // entries.
  messages_from_ = log_.size();
}

std::map<std::string, MenuModelItem> HeadlessBackend::menu_items() const {
  std::lock_guard lock(record_mutex_);
  // The items of the last bar, then the changes made to them after it.
  std::map<std::string, MenuModelItem> items;
  // Replays the whole log, clear_messages notwithstanding. Each bar discards what came before it,
  // and only the MenuModelItem entries of its submenus are kept.
  for (const HeadlessEntry& entry : log_) {
    if (const auto* bar = std::get_if<MenuModel>(&entry)) {
      items.clear();
      for (const auto& submenu : bar->submenus) {
        for (const auto& item : submenu.entries) {
          if (const auto* custom = std::get_if<MenuModelItem>(&item)) items[custom->id] = *custom;
        }
      }
    } else if (const auto* m = std::get_if<HeadlessMessage>(&entry)) {
      auto it = items.find(m->label);
      // A change to an id the last bar lacks is skipped, e.g. one recorded before that bar was
      // installed.
      if (it == items.end()) continue;
      // Only the text "true" means enabled, which is what set_menu_item_enabled writes.
      if (m->op == "set_menu_item_enabled") it->second.enabled = m->value == "true";
      if (m->op == "set_menu_item_text") it->second.text = m->value;
    }
  }
  return items;
}

std::vector<std::pair<std::string, std::string>> HeadlessBackend::notifications() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& shown : entries<HeadlessNotification>()) out.emplace_back(shown.title, shown.body);
  return out;
}

std::vector<std::string> HeadlessBackend::opened_urls() const {
  std::vector<std::string> out;
  for (auto& opened : entries<HeadlessOpenedUrl>()) out.push_back(std::move(opened.url));
  return out;
}

std::vector<std::filesystem::path> HeadlessBackend::revealed() const {
  std::vector<std::filesystem::path> out;
  for (auto& shown : entries<HeadlessRevealed>()) out.push_back(std::move(shown.path));
  return out;
}

std::vector<std::string> HeadlessBackend::app_data_dir_requests() const {
  std::vector<std::string> out;
  for (auto& asked : entries<HeadlessAppDataRequest>()) out.push_back(std::move(asked.identifier));
  return out;
}

std::optional<int64_t> HeadlessBackend::dock_badge() const {
  std::optional<int64_t> badge;
  // Replays the whole log: the last set_dock_badge wins. "none" clears the badge, and any other
  // value is the count that set_dock_badge wrote with to_string.
  for (const HeadlessMessage& set : entries<HeadlessMessage>()) {
    if (set.op != "set_dock_badge") continue;
    badge.reset();
    if (set.value != "none") badge = std::stoll(set.value);
  }
  return badge;
}

int HeadlessBackend::relaunches() const {
  return static_cast<int>(entries<HeadlessRelaunch>().size());
}

std::vector<std::vector<std::string>> HeadlessBackend::relaunch_arguments() const {
  std::vector<std::vector<std::string>> out;
  for (auto& relaunch : entries<HeadlessRelaunch>()) out.push_back(std::move(relaunch.arguments));
  return out;
}

// ---- windows ----

// A window of this backend: its state, which the tests read and script, and its operations,
// which the backend records.
class HeadlessBackendWindow final : public BackendWindow {
 public:
  // The constructor registers the window under its label, replacing any entry already there.
  HeadlessBackendWindow(HeadlessBackend& backend, BackendWindowSpec spec,
                        std::weak_ptr<WindowEvents> window_events)
      : events(std::move(window_events)), backend_(backend), label_(spec.window.label) {
    backend_.windows_[label_] = this;
    const WindowAttributes& w = spec.window;
    state.title = w.title;
    state.url = w.url.href();
    state.visible = w.visible;
    state.inner_size = PhysicalSize{static_cast<uint32_t>(w.inner_size.width),
                                    static_cast<uint32_t>(w.inner_size.height)};
    if (w.position) {
      state.outer_position = PhysicalPosition{static_cast<int32_t>(w.position->x),
                                              static_cast<int32_t>(w.position->y)};
    }
    state.background = w.window_background;
    state.webview_background = w.webview_background;
    // `w` refers into `spec`, so spec is moved only after every field has been read from it.
    // label_ was copied in the initializer list, before the move.
    state.spec = std::move(spec);
  }
  ~HeadlessBackendWindow() override {
    // A window of the same label made while this one was going is left where it is.
    if (auto it = backend_.windows_.find(label_);
        it != backend_.windows_.end() && it->second == this)
      backend_.windows_.erase(it);
  }
  HeadlessBackendWindow(const HeadlessBackendWindow&) = delete;
  HeadlessBackendWindow& operator=(const HeadlessBackendWindow&) = delete;

  // Weak: the window does not keep its events alive, and events() gives null once they are gone.
  const std::weak_ptr<WindowEvents> events;
  HeadlessWindow state;
  const std::string& label() const { return label_; }

  Status show() override {
    state.visible = true;
    return done("show");
  }
  Status hide() override {
    state.visible = false;
    // A hidden window also loses focus.
    state.focused = false;
    return done("hide");
  }
  Status unminimize() override {
    state.minimized = false;
    return done("unminimize");
  }
  Status set_focus() override {
    state.focused = true;
    return done("set_focus");
  }
  Status set_title(const std::string& title) override {
    state.title = title;
    return done("set_title", title);
  }
  Status set_background_color(Rgba color) override {
    state.background = color;
    return done("set_background_color", color_text(color));
  }
  Status set_maximized(bool maximized) override {
    state.maximized = maximized;
    return done("set_maximized", maximized ? "true" : "false");
  }
  Status set_decorations(bool decorated) override {
    state.decorated = decorated;
    return done("set_decorations", decorated ? "true" : "false");
  }

  // Queries check fail() under their own operation name first and otherwise answer the state that
  // tests may have changed. Setters always succeed and record a message.
  Result<bool> is_visible() override { return answer("is_visible", state.visible); }
  Result<bool> is_fullscreen() override { return answer("is_fullscreen", state.fullscreen); }
  Result<bool> is_minimized() override { return answer("is_minimized", state.minimized); }
  Result<bool> is_maximized() override { return answer("is_maximized", state.maximized); }
  Result<bool> is_decorated() override { return answer("is_decorated", state.decorated); }
  Result<double> scale_factor() override { return answer("scale_factor", state.scale_factor); }
  Result<PhysicalSize> inner_size() override { return answer("inner_size", state.inner_size); }
  Result<PhysicalPosition> outer_position() override {
    return answer("outer_position", state.outer_position);
  }
  Result<Theme> theme() override { return answer("theme", state.theme); }
  Result<std::string> title() override { return answer("title", state.title); }
  Result<std::string> webview_url() override { return answer("webview_url", state.url); }

  Status navigate(const Url& url) override {
    state.url = url.href();
    return done("navigate", url.href());
  }
  Status reload() override { return done("reload"); }
  Status set_zoom(double factor) override {
    state.zoom = factor;
    return done("set_zoom", number_text(factor));
  }
  Status set_webview_background_color(Rgba color) override {
    state.webview_background = color;
    return done("set_webview_background_color", color_text(color));
  }
  Status send_to_page(const std::string& document, std::string json_message) override {
    // Mirrors the page bridge: a message for a token other than state.document is kept as dropped
    // instead of delivered. Either way the call succeeds and nothing goes into the log.
    if (document != state.document) {
      state.dropped_for_gone_document.push_back(std::move(json_message));
    } else {
      state.sent_to_page.push_back(std::move(json_message));
    }
    return {};
  }
  Status send_reply(const std::string& document, uint64_t id, std::string json_message) override {
    // The id is recorded even when the reply is dropped for a gone document.
    state.reply_ids.push_back(id);
    return send_to_page(document, std::move(json_message));
  }

 private:
  template <class T>
  Result<T> answer(const std::string& op, const T& value) const {
    if (auto e = backend_.failure(op)) return *e;
    return value;
  }
  Status done(std::string op, std::string value = "") {
    backend_.record(std::move(op), label_, std::move(value));
    return {};
  }

  HeadlessBackend& backend_;
  std::string label_;
};

HeadlessBackendWindow* HeadlessBackend::live_window(const std::string& label) const {
  // Until start() has given a host, every lookup finds no window.
  if (!host_) return nullptr;
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

HeadlessWindow* HeadlessBackend::window(const std::string& label) {
  HeadlessBackendWindow* found = live_window(label);
  return found ? &found->state : nullptr;
}

std::shared_ptr<WindowEvents> HeadlessBackend::events(const std::string& label) const {
  HeadlessBackendWindow* found = live_window(label);
  return found ? found->events.lock() : nullptr;
}

Result<std::unique_ptr<BackendWindow>> HeadlessBackend::create_window(
    BackendWindowSpec spec, std::shared_ptr<WindowEvents> events) {
  // A scripted failure returns before anything is logged or built.
  if (auto e = failure("create_window")) return *e;
  // The spec is logged as given before it moves into the window; the message after it holds the
  // address as the window stores it.
  log_entry(spec);
  auto window = std::make_unique<HeadlessBackendWindow>(*this, std::move(spec), std::move(events));
  record("create_window", window->state.spec.window.label, window->state.url);
  return std::unique_ptr<BackendWindow>(std::move(window));
}

// ---- application ----

Result<std::vector<Monitor>> HeadlessBackend::available_monitors() {
  if (auto e = failure("available_monitors")) return *e;
  return monitors_;
}

Result<std::optional<Monitor>> HeadlessBackend::primary_monitor() {
  if (auto e = failure("primary_monitor")) return *e;
  return primary_;
}

Status HeadlessBackend::set_dock_badge(std::optional<int64_t> count) {
  record("set_dock_badge", "", count ? std::to_string(*count) : "none");
  return {};
}

Status HeadlessBackend::set_menu(const MenuModel& model) {
  // When this fails, neither the bar nor the message is logged. Otherwise the message holds the
  // number of submenus.
  if (auto e = failure("set_menu")) return *e;
  log_entry(model);
  record("set_menu", "", std::to_string(model.submenus.size()));
  return {};
}

Status HeadlessBackend::set_menu_item_enabled(const std::string& id, bool enabled) {
  // Recorded even for ids no bar has; menu_items() skips those.
  record("set_menu_item_enabled", id, enabled ? "true" : "false");
  return {};
}

Status HeadlessBackend::set_menu_item_text(const std::string& id, const std::string& text) {
  record("set_menu_item_text", id, text);
  return {};
}

void HeadlessBackend::show_message_dialog(MessageDialogSpec spec, BackendWindow* parent,
                                          std::function<void(bool)> answer) {
  std::optional<std::string> parent_label;
  // `parent` must be a window of this backend, since it is cast with no check.
  if (parent) parent_label = static_cast<HeadlessBackendWindow*>(parent)->label();
  size_t index;
  {
    std::lock_guard lock(record_mutex_);
    index = 0;
    // The new dialog's index is the number of dialogs logged before it, the same numbering
    // answer_dialog uses.
    for (const HeadlessEntry& entry : log_) index += std::holds_alternative<HeadlessDialog>(entry);
    log_.push_back(HeadlessDialog{std::move(spec), std::move(parent_label), std::nullopt});
  }
  // dialog_answers_ is indexed like the dialogs; it is main-thread state, so it is kept outside
  // record_mutex_.
  dialog_answers_.resize(index + 1);
  dialog_answers_[index] = std::move(answer);
  if (!scripted_answers_.empty()) {
    bool accept = scripted_answers_.front();
    scripted_answers_.pop_front();
    // record_mutex_ is released before this point. The answer goes straight onto tasks_, not
    // through post(), and is given when the loop next runs tasks.
    std::lock_guard lock(queue_mutex_);
    tasks_.push_back([this, index, accept] { answer_dialog(index, accept); });
    queue_cv_.notify_all();
  }
}

Status HeadlessBackend::show_notification(const std::string& title, const std::string& body) {
  std::unique_lock lock(record_mutex_);
  if (notifications_held_) {
    ++held_notifications_;
    // The wait releases record_mutex_, so other threads can record and read held_notifications()
    // meanwhile.
    notification_released_.wait(lock, [&] { return !notifications_held_; });
    --held_notifications_;
  }
  // The failure is checked after release, so a failure set while a notification was held applies
  // to it.
  if (auto e = failure("show_notification")) return *e;
  log_.push_back(HeadlessNotification{title, body});
  return {};
}

Status HeadlessBackend::open_url(const std::string& url) {
  std::lock_guard lock(record_mutex_);
  if (auto e = failure("open_url")) return *e;
  log_.push_back(HeadlessOpenedUrl{url});
  return {};
}

Status HeadlessBackend::reveal_item_in_dir(const std::filesystem::path& path) {
  std::lock_guard lock(record_mutex_);
  if (auto e = failure("reveal_item_in_dir")) return *e;
  log_.push_back(HeadlessRevealed{path});
  return {};
}

Result<std::filesystem::path> HeadlessBackend::app_data_dir(const std::string& identifier) {
  std::lock_guard lock(record_mutex_);
  // The request is logged even when the scripted folder is an error.
  log_.push_back(HeadlessAppDataRequest{identifier});
  return app_data_dir_;
}

Result<std::filesystem::path> HeadlessBackend::download_dir() {
  std::lock_guard lock(record_mutex_);
  return download_dir_;
}

std::vector<std::string> HeadlessBackend::launch_arguments() {
  std::lock_guard lock(record_mutex_);
  return launch_arguments_;
}

Status HeadlessBackend::relaunch(const std::vector<std::string>& arguments) {
  std::lock_guard lock(record_mutex_);
  // A failing relaunch logs nothing, so relaunches() counts only the ones that succeeded.
  if (auto e = failure("relaunch")) return *e;
  log_.push_back(HeadlessRelaunch{arguments});
  return {};
}

}  // namespace velto::shell
