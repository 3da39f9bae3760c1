/*
 * Implements AppCore, the application object that handles, windows and menu items point to, and
 * WindowRecord, the object that receives one window's backend events. init builds the bridge and
 * initialises the components. The backend then reports run, window, menu and URL events through
 * the AppEvents and WindowEvents overrides, which pass each one to the components in order and
 * then to the application's handler. Other threads reach the main thread through post, whose
 * closures are kept in KeptClosures so that shutdown can drop them. States, windows, menu items
 * and handlers each have their own mutex, and callbacks run on copies taken outside that lock.
 */
#include "shell/app_core.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "base/log.h"
#include "context/app_context.h"

namespace velto::shell {

AppCore::AppCore(std::shared_ptr<const AppContext> context, std::unique_ptr<Backend> backend,
                 std::vector<std::unique_ptr<Component>> components, InvokeHandler invoke_handler,
                 WindowEventHandler window_event_handler, SetupFn setup)
    : context_(std::move(context)),
      backend_(std::move(backend)),
      components_(std::move(components)),
      invoke_handler_(std::move(invoke_handler)),
      window_event_handler_(std::move(window_event_handler)),
      setup_(std::move(setup)) {}

AppCore::~AppCore() = default;

Status AppCore::init() {
  // An empty invoke key counts as failure, and the error text adds errno's description; components
  // are not initialised then.
  bridge_ = std::make_unique<Bridge>(*this);
  if (bridge_->invoke_key().empty()) {
    return err(std::string("could not make the invoke key: ") + std::strerror(errno));
  }
  // Components initialise in the order they were added, and the first failure stops the loop. If B
  // fails among A, B, C, then A has run init, C never does, and B's name is in the error.
  for (const auto& component : components_) {
    const std::string name = component->name();
    const auto& settings = context_->config.components;
    auto it = settings.find(name);
    // A component with no settings entry gets this shared null JSON value.
    static const nlohmann::json none;
    Status st = component->init(handle(), it != settings.end() ? it->second : none);
    if (!st) {
      return err("component `" + name + "` failed to initialize: " + st.error().text());
    }
  }
  return {};
}

AppHandle AppCore::handle() {
  // shared_from_this needs the core to be owned by a shared_ptr, so this cannot be called from the
  // constructor.
  return AppHandle(shared_from_this());
}

Component* AppCore::component(std::string_view name) const {
  // Linear search by name; if two components share a name, the first one added is returned.
  for (const auto& c : components_) {
    if (c->name() == name) return c.get();
  }
  return nullptr;
}

// ---- the loop ----

void AppCore::begin_run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
}

int AppCore::finish_run() {
  // Set first, so post, query and run_on_main_thread fail with LOOP_ENDED_TEXT from here on.
  loop_finished_ = true;
  // A setup error gives exit status 1 and skips the relaunch, even when a restart was requested.
  if (setup_error_) {
    print_stderr("Failed to setup app: " + setup_error_->text());
    return 1;
  }
  if (restart_requested_) {
    // Started again with what it was started with, but for the links it was opened with: those
    // were delivered once and must not arrive a second time.
    std::vector<std::string> arguments = backend_->launch_arguments();
    // An argument is kept only if every component carries it. With components A and B, an argument
    // that A carries and B does not is dropped.
    std::erase_if(arguments, [&](const std::string& argument) {
      for (const auto& component : components_) {
        if (!component->carries_on_restart(argument)) return true;
      }
      return false;
    });
    Status st = backend_->relaunch(arguments);
    // A failed relaunch is only reported; the exit status stays as request_exit set it.
    if (!st) print_stderr("could not start the application again: " + st.error().text());
  }
  return exit_status_.load();
}

void AppCore::on_ready() {
  // One-shot guard: a Ready event that arrives while setup runs, or a later one, does not run
  // setup again.
  if (setup_called_) return;
  setup_called_ = true;
  if (setup_) {
    Status st = setup_(handle());
    if (!st) {
      setup_error_ = Error("error encountered during setup hook: " + st.error().text());
      // On a setup error, Ready is never delivered and the loop is asked to end, which lets
      // finish_run report the error.
      backend_->quit();
      return;
    }
  }
  // Set before delivery so that a Ready event raised during delivery is not delivered a second
  // time.
  ready_delivered_ = true;
  deliver_run_event(RunEvent{RunEventKind::Ready});
}

void AppCore::on_run_event(RunEvent event) {
  if (setup_error_) return;
  // Repeated Ready events are ignored once Ready has been delivered.
  if (event.kind == RunEventKind::Ready) {
    if (!ready_delivered_) on_ready();
    return;
  }
  // Another event arriving before Ready runs setup first, so components see Ready before anything
  // else. Setup may fail right here, hence the second check.
  if (!setup_called_) on_ready();
  if (setup_error_) return;
  deliver_run_event(event);
}

void AppCore::deliver_run_event(const RunEvent& event) {
  AppHandle app = handle();
  // Components hear each run event before the application's own handler.
  for (const auto& component : components_) component->on_run_event(app, event);
  if (on_run_event_) on_run_event_(app, event);
}

void AppCore::request_exit(int status, bool restart) {
  // The restart flag is sticky: a later plain exit() does not clear it. The exit status is
  // whatever the last call gave.
  if (restart) restart_requested_ = true;
  exit_status_ = status;
  if (backend_->is_main_thread()) {
    // On the main thread quit is called directly. After the loop has finished there is nothing
    // left to quit.
    if (!loop_finished_) backend_->quit();
    return;
  }
  // Once the loop has ended there is nothing left to end.
  (void)post([this] { backend_->quit(); });
}

// ---- main thread ----

Status AppCore::post(std::function<void()> task) {
  if (loop_finished_ || !backend_->post(posted_.keep(std::move(task)))) {
    return err("failed to post to the event loop: " + std::string(LOOP_ENDED_TEXT));
  }
  return {};
}

Status AppCore::post_message(std::function<void(Backend&)> message) {
  // Only posting can fail; what the message itself does is not reported to the caller.
  return post([this, message = std::move(message)] { message(*backend_); });
}

Status AppCore::run_on_main_thread(std::function<void()> task) {
  if (backend_->is_main_thread()) {
    if (loop_finished_) return err(std::string(LOOP_ENDED_TEXT));
    task();
    return {};
  }
  // Off the main thread this waits at most MAIN_THREAD_REPLY_DEADLINE. After a timeout the error
  // comes back while the task stays queued and may still run later.
  Result<bool> done = query<bool>([task = std::move(task)](Backend&) -> Result<bool> {
    task();
    return true;
  });
  if (!done) return done.error();
  return {};
}

Status AppCore::main_thread_only(std::string_view what) const {
  // The thread is checked before the loop state, so a call from another thread always gets the
  // main-thread error.
  if (!backend_->is_main_thread()) {
    return err(std::string(what) + " is only possible on the main thread");
  }
  if (loop_finished_) return err(std::string(LOOP_ENDED_TEXT));
  return {};
}

// ---- managed state ----

bool AppCore::manage(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(states_mutex_);
  // emplace never replaces an existing value. manage<int>(1) then manage<int>(2) returns true then
  // false, the state stays 1, and the log holds (int,true),(int,false).
  const bool kept = states_.emplace(type, std::move(value)).second;
  state_registrations_.emplace_back(type, kept);
  return kept;
}

std::vector<std::pair<std::type_index, bool>> AppCore::state_registrations() const {
  std::lock_guard lock(states_mutex_);
  return state_registrations_;
}

void* AppCore::state(std::type_index type) const {
  std::lock_guard lock(states_mutex_);
  auto it = states_.find(type);
  // The raw pointer stays valid while states_ owns the value, which is until shutdown moves it
  // out.
  return it == states_.end() ? nullptr : it->second.get();
}

// ---- windows ----

Error AppCore::no_window(const std::string& label) {
  return Error("no window with the label `" + label + "`");
}

bool AppCore::has_window(const std::string& label) const {
  std::lock_guard lock(windows_mutex_);
  return windows_.count(label) != 0;
}

std::vector<std::string> AppCore::window_labels() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> labels;
  // windows_ is a std::map, so labels come back sorted.
  for (const auto& [label, record] : windows_) labels.push_back(label);
  return labels;
}

std::shared_ptr<WindowRecord> AppCore::window_record(const std::string& label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

std::vector<std::shared_ptr<WindowRecord>> AppCore::window_records() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<WindowRecord>> records;
  for (const auto& [label, record] : windows_) records.push_back(record);
  return records;
}

Result<Window> AppCore::build_window(WindowSpec spec) {
  if (Status st = main_thread_only("building a window"); !st) return st.error();
  // Checks run in this order: thread, then label, then duplicate label (under the lock below). A
  // failure returns before the backend is asked for anything.
  if (spec.label.empty()) return err("a window needs a label");
  // The handlers stay here; the backend is told the values. Registered before the backend makes
  // the window, so that the handlers hear the window's first events.
  auto record = std::make_shared<WindowRecord>(*this, spec.label,
                                               std::move(static_cast<WindowHandlers&>(spec)));
  // The page state is reset before registration, so the record starts with a clean bridge state.
  bridge_->page_reset(*record);
  {
    std::lock_guard lock(windows_mutex_);
    if (windows_.count(spec.label)) {
      return err("a window with the label `" + spec.label + "` already exists");
    }
    // From here until native is set, window_record finds this record with a null native. Window
    // messages posted in that window are dropped, and window queries get the no-window error.
    windows_[spec.label] = record;
  }
  BackendWindowSpec backend_spec;
  // The page API scripts are injected only when the configuration enables the global page API.
  if (context_->config.global_page_api) {
    for (const auto& script : context_->page_api_scripts) {
      backend_spec.page_api_scripts.emplace_back(script);
    }
  }
  backend_spec.invoke_key = bridge_->invoke_key();
  backend_spec.window = std::move(static_cast<WindowAttributes&>(spec));
  // The label is taken from the record, which keeps its own copy, so it stays valid after parts of
  // spec have been moved.
  const std::string& label = record->label();
  Result<std::unique_ptr<BackendWindow>> made =
      backend_->create_window(std::move(backend_spec), record);
  // The backend may fail or return null. Either way the label leaves the registry again, and
  // registered=false makes a later Destroyed event from this record skip the registry.
  if (!made || !*made) {
    {
      std::lock_guard lock(windows_mutex_);
      windows_.erase(label);
    }
    record->registered = false;
    if (!made) return made.error();
    return err("the window shell made no window");
  }
  record->native = std::move(*made);
  Window window(shared_from_this(), label);
  AppHandle app = handle();
  // Components learn of the window only after it exists in the backend and the registry, in the
  // order they were added.
  for (const auto& component : components_) component->on_window_created(app, window);
  return window;
}

Status AppCore::post_window_message(const std::string& label,
                                    std::function<void(BackendWindow&)> message) {
  // The label is looked up when the message runs, not when it is posted. A window that is gone or
  // not yet made drops the message silently.
  return post([this, label, message = std::move(message)] {
    std::shared_ptr<WindowRecord> record = window_record(label);
    if (record && record->native) message(*record->native);
  });
}

void AppCore::show_message_dialog(MessageDialogSpec spec, const std::optional<Window>& parent,
                                  std::function<void(bool)> answer) {
  // A parent that no longer exists leaves the dialog with no parent rather than failing. The
  // answer is kept in dialog_answers_, so shutdown can drop it.
  std::shared_ptr<WindowRecord> record = parent ? window_record(parent->label()) : nullptr;
  backend_->show_message_dialog(std::move(spec), record ? record->native.get() : nullptr,
                                dialog_answers_.keep(std::move(answer)));
}

void AppCore::window_event(const std::string& label, WindowEvent& event) {
  std::shared_ptr<WindowRecord> record = window_record(label);
  // The record may be null for a label the backend does not hold. The window handler still hears
  // the event.
  on_window_event(label, record.get(), event);
}

void AppCore::on_window_event(const std::string& label, WindowRecord* record, WindowEvent& event) {
  Window window(shared_from_this(), label);
  // A destroyed window leaves the registry at once; its backend object goes when this returns.
  std::shared_ptr<WindowRecord> gone;
  if (event.kind == WindowEventKind::Destroyed && record && record->registered) {
    {
      std::lock_guard lock(windows_mutex_);
      // The entry is removed only if it is this very record, so a newer window that took the same
      // label stays registered. gone keeps the record, and with it the backend window, alive until
      // this function returns.
      if (auto it = windows_.find(label); it != windows_.end() && it->second.get() == record) {
        gone = std::move(it->second);
        windows_.erase(it);
      }
    }
    record->registered = false;
    bridge_->page_reset(*record);
  }
  // The handler runs after removal: inside it, has_window(label) is already false for a destroyed
  // window. It hears every event, including those of unregistered records.
  if (window_event_handler_) window_event_handler_(window, event);
}

void AppCore::on_appearance_changed() {
  // The records are a snapshot taken under the lock, and the events are sent outside it. A handler
  // may therefore create or destroy windows without deadlocking.
  for (const std::shared_ptr<WindowRecord>& record : window_records()) {
    WindowEvent event;
    event.kind = WindowEventKind::ThemeChanged;
    record->window_event(event);
  }
}

// ---- a window's events ----

WindowRecord::WindowRecord(AppCore& core, std::string label, WindowHandlers handlers)
    : core_(core), label_(std::move(label)), handlers_(std::move(handlers)) {}

Window WindowRecord::handle() const {
  return Window(core_.shared_from_this(), label_);
}

void WindowRecord::window_event(WindowEvent& event) {
  // A Destroyed event may drop this record: it is held until the call has returned.
  std::shared_ptr<WindowRecord> self = shared_from_this();
  core_.on_window_event(label_, this, event);
}

bool WindowRecord::navigation(const Url& target) {
  // With no navigation handler every navigation is allowed.
  if (!handlers_.on_navigation) return true;
  return handlers_.on_navigation(target);
}

void WindowRecord::page_load(const Url& url, PageLoadEvent event) {
  // A new top-level page starts with fresh bridge state before the application's handler sees the
  // load.
  if (event == PageLoadEvent::Started) core_.bridge_->page_reset(*this);
  if (!handlers_.on_page_load) return;
  Window window = handle();
  handlers_.on_page_load(window, url, event);
}

bool WindowRecord::download(DownloadEvent& event) {
  // With no download handler the download goes ahead.
  if (!handlers_.on_download) return true;
  Window window = handle();
  return handlers_.on_download(window, event);
}

void WindowRecord::new_window_request(const Url& target) {
  // The navigation rules decide first, for a new window as for any frame; what they refuse they
  // have dealt with themselves.
  if (!navigation(target)) return;
  if (!handlers_.on_new_window) return;
  Window window = handle();
  handlers_.on_new_window(window, target);
}

void WindowRecord::page_gone(PageGone reason, const std::string& detail) {
  // The page is gone with its event handlers; replies to its calls are dropped.
  core_.bridge_->page_reset(*this);
  if (!handlers_.on_page_gone) return;
  Window window = handle();
  handlers_.on_page_gone(window, reason, detail);
}

PermissionDecision WindowRecord::media_permission(const std::optional<Url>& top, MediaKind kind) {
  // With no handler the backend's default decision applies.
  if (!handlers_.on_media_permission) return PermissionDecision::Default;
  return handlers_.on_media_permission(top, kind);
}

std::optional<uint64_t> WindowRecord::page_message(const CallingPage& page, std::string message) {
  return core_.bridge_->handle_page_message(*this, page, message);
}

// ---- menus ----

Result<MenuItem> AppCore::create_menu_item(std::string id, std::string text, bool enabled,
                                           std::optional<std::string> accelerator) {
  if (Status st = main_thread_only("creating a menu item"); !st) return st.error();
  // The accelerator is parsed before locking. A parse error registers nothing, and a duplicate id
  // is rejected under the lock.
  if (id.empty()) return err("a menu item needs an id");
  std::optional<Accelerator> parsed;
  if (accelerator) {
    Result<Accelerator> read = parse_accelerator(*accelerator);
    if (!read) return read.error();
    parsed = *read;
  }
  std::lock_guard lock(menu_mutex_);
  if (menu_items_.count(id)) return err("a menu item with the id `" + id + "` already exists");
  menu_items_[id] = MenuModelItem{id, std::move(text), enabled, parsed};
  return MenuItem(shared_from_this(), id);
}

Status AppCore::change_menu_item(const std::string& id,
                                 const std::function<void(MenuModelItem&)>& change) {
  if (Status st = main_thread_only("changing a menu item"); !st) return st;
  std::lock_guard lock(menu_mutex_);
  auto it = menu_items_.find(id);
  if (it == menu_items_.end()) return err("no menu item with the id `" + id + "`");
  // change runs under menu_mutex_, so it must not call any menu function that takes that lock
  // again.
  change(it->second);
  return {};
}

template <class T>
Result<T> AppCore::menu_item_field(const std::string& id, T MenuModelItem::*field) const {
  std::lock_guard lock(menu_mutex_);
  auto it = menu_items_.find(id);
  if (it == menu_items_.end()) return err("no menu item with the id `" + id + "`");
  // The field is copied under the lock, which is why reads work from any thread.
  return it->second.*field;
}

Status AppCore::set_menu_item_enabled(const std::string& id, bool enabled) {
  Status changed = change_menu_item(id, [&](MenuModelItem& item) { item.enabled = enabled; });
  if (!changed) return changed;
  return backend_->set_menu_item_enabled(id, enabled);
}

Status AppCore::set_menu_item_text(const std::string& id, std::string text) {
  Status changed = change_menu_item(id, [&](MenuModelItem& item) { item.text = text; });
  if (!changed) return changed;
  return backend_->set_menu_item_text(id, text);
}

Result<bool> AppCore::menu_item_enabled(const std::string& id) const {
  return menu_item_field(id, &MenuModelItem::enabled);
}

Result<std::string> AppCore::menu_item_text(const std::string& id) const {
  return menu_item_field(id, &MenuModelItem::text);
}

Status AppCore::set_app_menu(MenuBar bar) {
  if (Status st = main_thread_only("installing the menu"); !st) return st;
  MenuModel model;
  {
    std::lock_guard lock(menu_mutex_);
    // placed is shared across submenus, so an item may appear only once in the whole bar. Any
    // error returns before set_menu, leaving the installed menu unchanged.
    std::set<std::string> placed;
    for (const auto& submenu : bar.submenus) {
      MenuModelSubmenu built{submenu.title, {}};
      for (const auto& entry : submenu.entries) {
        if (const auto* item = std::get_if<MenuItem>(&entry)) {
          auto it = menu_items_.find(item->id());
          if (it == menu_items_.end()) {
            return err("the menu item `" + item->id() + "` was not made by this application");
          }
          if (!placed.insert(item->id()).second) {
            return err("the menu item `" + item->id() + "` is placed twice");
          }
          // The entry is a copy of the item's current state, and later changes reach the backend
          // by id.
          built.entries.emplace_back(it->second);
        } else if (const auto* standard = std::get_if<StandardItem>(&entry)) {
          built.entries.emplace_back(*standard);
        } else {
          // The only alternative left after MenuItem and StandardItem is a separator.
          built.entries.emplace_back(Separator{});
        }
      }
      model.submenus.push_back(std::move(built));
    }
  }
  return backend_->set_menu(model);
}

void AppCore::set_menu_event_handler(MenuEventHandler handler) {
  std::lock_guard lock(handlers_mutex_);
  menu_handler_ = std::move(handler);
}

void AppCore::on_menu_event(const std::string& id) {
  MenuEventHandler handler;
  {
    std::lock_guard lock(handlers_mutex_);
    // The handler is copied under the lock and called outside it, so it may replace itself with
    // set_menu_event_handler.
    handler = menu_handler_;
  }
  if (handler) handler(handle(), id);
}

// ---- events and pages ----

Status AppCore::emit(const std::string& event, const nlohmann::json& payload,
                     std::optional<std::string> only_label) {
  // Native listeners hear only broadcasts, never an emit limited to one window. They run
  // synchronously on the calling thread, even when posting to pages fails afterwards.
  if (!only_label) {
    std::vector<EventListener> listeners;
    {
      std::lock_guard lock(handlers_mutex_);
      auto it = listeners_.find(event);
      if (it != listeners_.end()) listeners = it->second;
    }
    if (!listeners.empty()) {
      // The payload is compact JSON, and invalid UTF-8 is replaced rather than throwing.
      const std::string text =
          payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      for (const auto& listener : listeners) listener(text);
    }
  }
  // Off the main thread the pages are reached by posting a copy of the payload. Once the loop has
  // finished, that post reports the loop-ended error.
  if (backend_->is_main_thread() && !loop_finished_) {
    bridge_->emit_to_pages(event, payload, only_label);
    return {};
  }
  return post([this, event, payload, only_label = std::move(only_label)] {
    bridge_->emit_to_pages(event, payload, only_label);
  });
}

void AppCore::listen(const std::string& event, EventListener listener) {
  std::lock_guard lock(handlers_mutex_);
  // Listeners are only ever added; adding the same listener twice makes it run twice.
  listeners_[event].push_back(std::move(listener));
}

void AppCore::on_open_urls(std::vector<std::string> urls) {
  AppHandle app = handle();
  for (const auto& component : components_) component->on_open_urls(app, urls);
}

std::optional<std::string> AppCore::asset(std::string_view path) {
  return serve_web_asset(*context_, path);
}

// ---- end of life ----

void AppCore::shutdown() {
  loop_finished_ = true;
  // The backend may still hold stand-ins of tasks and dialog answers; what they stood for goes.
  posted_.drop_all();
  dialog_answers_.drop_all();
  std::vector<std::unique_ptr<Component>> components = std::move(components_);
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  std::map<std::string, std::shared_ptr<WindowRecord>> windows;
  MenuEventHandler menu_handler;
  std::map<std::string, std::vector<EventListener>> listeners;
  {
    std::lock_guard lock(states_mutex_);
    states.swap(states_);
  }
  {
    std::lock_guard lock(windows_mutex_);
    windows.swap(windows_);
  }
  {
    std::lock_guard lock(handlers_mutex_);
    menu_handler.swap(menu_handler_);
    listeners.swap(listeners_);
  }
  InvokeHandler invoke_handler = std::move(invoke_handler_);
  WindowEventHandler window_event_handler = std::move(window_event_handler_);
  SetupFn setup = std::move(setup_);
  RunEventHandler on_run_event = std::move(on_run_event_);
  // Everything above is destroyed here, outside every lock.
}

}  // namespace velto::shell
