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
  bridge_ = std::make_unique<Bridge>(*this);
  if (bridge_->invoke_key().empty()) {
    return err(std::string("could not make the invoke key: ") + std::strerror(errno));
  }
  for (const auto& component : components_) {
    const std::string name = component->name();
    const auto& settings = context_->config.components;
    auto it = settings.find(name);
    static const nlohmann::json none;
    Status st = component->init(handle(), it != settings.end() ? it->second : none);
    if (!st) {
      return err("component `" + name + "` failed to initialize: " + st.error().text());
    }
  }
  return {};
}

AppHandle AppCore::handle() {
  return AppHandle(shared_from_this());
}

Component* AppCore::component(std::string_view name) const {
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
  loop_finished_ = true;
  if (setup_error_) {
    print_stderr("Failed to setup app: " + setup_error_->text());
    return 1;
  }
  if (restart_requested_) {
    // Started again with what it was started with, but for the links it was opened with: those
    // were delivered once and must not arrive a second time.
    std::vector<std::string> arguments = backend_->launch_arguments();
    std::erase_if(arguments, [&](const std::string& argument) {
      for (const auto& component : components_) {
        if (!component->carries_on_restart(argument)) return true;
      }
      return false;
    });
    Status st = backend_->relaunch(arguments);
    if (!st) print_stderr("could not start the application again: " + st.error().text());
  }
  return exit_status_.load();
}

void AppCore::on_ready() {
  if (setup_called_) return;
  setup_called_ = true;
  if (setup_) {
    Status st = setup_(handle());
    if (!st) {
      setup_error_ = Error("error encountered during setup hook: " + st.error().text());
      backend_->quit();
      return;
    }
  }
  ready_delivered_ = true;
  deliver_run_event(RunEvent{RunEventKind::Ready});
}

void AppCore::on_run_event(RunEvent event) {
  if (setup_error_) return;
  if (event.kind == RunEventKind::Ready) {
    if (!ready_delivered_) on_ready();
    return;
  }
  if (!setup_called_) on_ready();
  if (setup_error_) return;
  deliver_run_event(event);
}

void AppCore::deliver_run_event(const RunEvent& event) {
  AppHandle app = handle();
  for (const auto& component : components_) component->on_run_event(app, event);
  if (on_run_event_) on_run_event_(app, event);
}

void AppCore::request_exit(int status, bool restart) {
  if (restart) restart_requested_ = true;
  exit_status_ = status;
  if (backend_->is_main_thread()) {
    if (!loop_finished_) backend_->quit();
    return;
  }
  // Once the loop has ended there is nothing left to end.
  (void)post([this] { backend_->quit(); });
}

// ---- main thread ----

Status AppCore::post(std::function<void()> task) {
  if (loop_finished_ || !backend_->post(std::move(task))) {
    return err("failed to post to the event loop: " + std::string(LOOP_ENDED_TEXT));
  }
  return {};
}

Status AppCore::post_message(std::function<void(Backend&)> message) {
  return post([this, message = std::move(message)] { message(*backend_); });
}

Status AppCore::run_on_main_thread(std::function<void()> task) {
  if (backend_->is_main_thread()) {
    if (loop_finished_) return err(std::string(LOOP_ENDED_TEXT));
    task();
    return {};
  }
  Result<bool> done = query<bool>([task = std::move(task)](Backend&) -> Result<bool> {
    task();
    return true;
  });
  if (!done) return done.error();
  return {};
}

Status AppCore::main_thread_only(std::string_view what) const {
  if (!backend_->is_main_thread()) {
    return err(std::string(what) + " is only possible on the main thread");
  }
  if (loop_finished_) return err(std::string(LOOP_ENDED_TEXT));
  return {};
}

// ---- managed state ----

bool AppCore::manage(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(states_mutex_);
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
  for (const auto& [label, record] : windows_) labels.push_back(label);
  return labels;
}

std::shared_ptr<AppCore::WindowRecord> AppCore::window_record(const std::string& label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

BackendWindow* AppCore::find_window(const std::string& label) {
  std::shared_ptr<WindowRecord> record = window_record(label);
  return record ? record->native.get() : nullptr;
}

Result<Window> AppCore::build_window(WindowSpec spec) {
  if (Status st = main_thread_only("building a window"); !st) return st.error();
  if (spec.label.empty()) return err("a window needs a label");
  // Registered before the backend makes it, so that the handlers hear the window's first events.
  auto record = std::make_shared<WindowRecord>(*this, spec.label, spec);
  {
    std::lock_guard lock(windows_mutex_);
    if (windows_.count(spec.label)) {
      return err("a window with the label `" + spec.label + "` already exists");
    }
    windows_[spec.label] = record;
  }
  BackendWindowSpec backend_spec;
  if (context_->config.global_page_api) {
    for (const auto& script : context_->page_api_scripts) {
      backend_spec.page_api_scripts.emplace_back(script);
    }
  }
  backend_spec.invoke_key = bridge_->invoke_key();
  const std::string label = spec.label;
  backend_spec.window = std::move(spec);
  Result<std::unique_ptr<BackendWindow>> made =
      backend_->create_window(std::move(backend_spec), record);
  if (!made || !*made) {
    std::lock_guard lock(windows_mutex_);
    windows_.erase(label);
    if (!made) return made.error();
    return err("the window shell made no window");
  }
  record->native = std::move(*made);
  Window window(shared_from_this(), label);
  AppHandle app = handle();
  for (const auto& component : components_) component->on_window_created(app, window);
  return window;
}

Status AppCore::post_window_message(const std::string& label,
                                    std::function<void(BackendWindow&)> message) {
  return post([this, label, message = std::move(message)] {
    if (BackendWindow* window = find_window(label)) message(*window);
  });
}

void AppCore::show_message_dialog(MessageDialogSpec spec, std::function<void(bool)> answer) {
  BackendWindow* parent = spec.parent_label ? find_window(*spec.parent_label) : nullptr;
  backend_->show_message_dialog(std::move(spec), parent, std::move(answer));
}

void AppCore::window_event(const std::string& label, WindowEvent& event) {
  Window window(shared_from_this(), label);
  // A destroyed window leaves the registry at once; its backend object goes when this returns.
  std::shared_ptr<WindowRecord> gone;
  if (event.kind == WindowEventKind::Destroyed) {
    {
      std::lock_guard lock(windows_mutex_);
      if (auto it = windows_.find(label); it != windows_.end()) {
        gone = std::move(it->second);
        windows_.erase(it);
      }
    }
    bridge_->page_reset(label);
  }
  if (window_event_handler_) window_event_handler_(window, event);
}

void AppCore::on_appearance_changed() {
  for (const std::string& label : window_labels()) {
    WindowEvent event;
    event.kind = WindowEventKind::ThemeChanged;
    window_event(label, event);
  }
}

// ---- a window's events ----

AppCore::WindowRecord::WindowRecord(AppCore& core, std::string label, const WindowSpec& spec)
    : core_(core),
      label_(std::move(label)),
      on_navigation_(spec.on_navigation),
      on_page_load_(spec.on_page_load),
      on_download_(spec.on_download),
      on_media_permission_(spec.on_media_permission),
      on_new_window_(spec.on_new_window),
      on_page_gone_(spec.on_page_gone) {}

Window AppCore::WindowRecord::handle() const {
  return Window(core_.shared_from_this(), label_);
}

void AppCore::WindowRecord::window_event(WindowEvent& event) {
  // A Destroyed event may drop this record: nothing of it is used after the call.
  const std::string label = label_;
  core_.window_event(label, event);
}

bool AppCore::WindowRecord::navigation(const Url& target) {
  if (!on_navigation_) return true;
  return on_navigation_(target);
}

void AppCore::WindowRecord::page_load(const Url& url, PageLoadEvent event) {
  if (event == PageLoadEvent::Started) core_.bridge_->page_reset(label_);
  if (!on_page_load_) return;
  Window window = handle();
  on_page_load_(window, url, event);
}

bool AppCore::WindowRecord::download(DownloadEvent& event) {
  if (!on_download_) return true;
  Window window = handle();
  return on_download_(window, event);
}

void AppCore::WindowRecord::new_window_request(const Url& target) {
  // The navigation rules decide first, for a new window as for any frame; what they refuse they
  // have dealt with themselves.
  if (!navigation(target)) return;
  if (!on_new_window_) return;
  Window window = handle();
  on_new_window_(window, target);
}

void AppCore::WindowRecord::page_gone(PageGone reason, const std::string& detail) {
  // The page is gone with its event handlers; replies to its calls are dropped.
  core_.bridge_->page_reset(label_);
  if (!on_page_gone_) return;
  Window window = handle();
  on_page_gone_(window, reason, detail);
}

PermissionDecision AppCore::WindowRecord::media_permission(const std::optional<Url>& top,
                                                           MediaKind kind) {
  if (!on_media_permission_) return PermissionDecision::Default;
  return on_media_permission_(top, kind);
}

std::optional<uint64_t> AppCore::WindowRecord::page_message(const CallingPage& page,
                                                            std::string message) {
  return core_.bridge_->handle_page_message(label_, page, message);
}

// ---- menus ----

Result<MenuItem> AppCore::create_menu_item(std::string id, std::string text, bool enabled,
                                           std::optional<std::string> accelerator) {
  if (Status st = main_thread_only("creating a menu item"); !st) return st.error();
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

Status AppCore::set_menu_item_enabled(const std::string& id, bool enabled) {
  if (Status st = main_thread_only("changing a menu item"); !st) return st;
  {
    std::lock_guard lock(menu_mutex_);
    auto it = menu_items_.find(id);
    if (it == menu_items_.end()) return err("no menu item with the id `" + id + "`");
    it->second.enabled = enabled;
  }
  return backend_->set_menu_item_enabled(id, enabled);
}

Status AppCore::set_menu_item_text(const std::string& id, std::string text) {
  if (Status st = main_thread_only("changing a menu item"); !st) return st;
  {
    std::lock_guard lock(menu_mutex_);
    auto it = menu_items_.find(id);
    if (it == menu_items_.end()) return err("no menu item with the id `" + id + "`");
    it->second.text = text;
  }
  return backend_->set_menu_item_text(id, text);
}

Result<bool> AppCore::menu_item_enabled(const std::string& id) const {
  std::lock_guard lock(menu_mutex_);
  auto it = menu_items_.find(id);
  if (it == menu_items_.end()) return err("no menu item with the id `" + id + "`");
  return it->second.enabled;
}

Result<std::string> AppCore::menu_item_text(const std::string& id) const {
  std::lock_guard lock(menu_mutex_);
  auto it = menu_items_.find(id);
  if (it == menu_items_.end()) return err("no menu item with the id `" + id + "`");
  return it->second.text;
}

Status AppCore::set_app_menu(MenuBar bar) {
  if (Status st = main_thread_only("installing the menu"); !st) return st;
  MenuModel model;
  {
    std::lock_guard lock(menu_mutex_);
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
          built.entries.emplace_back(it->second);
        } else if (const auto* standard = std::get_if<StandardItem>(&entry)) {
          built.entries.emplace_back(*standard);
        } else {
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
    handler = menu_handler_;
  }
  if (handler) handler(handle(), id);
}

// ---- events and pages ----

Status AppCore::emit(const std::string& event, const nlohmann::json& payload,
                     const std::string* only_label) {
  if (!only_label) {
    std::vector<EventListener> listeners;
    {
      std::lock_guard lock(handlers_mutex_);
      auto it = listeners_.find(event);
      if (it != listeners_.end()) listeners = it->second;
    }
    if (!listeners.empty()) {
      const std::string text =
          payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      for (const auto& listener : listeners) listener(text);
    }
  }
  if (backend_->is_main_thread() && !loop_finished_) {
    bridge_->emit_to_pages(event, payload, only_label);
    return {};
  }
  std::optional<std::string> label;
  if (only_label) label = *only_label;
  return post([this, event, payload, label] {
    bridge_->emit_to_pages(event, payload, label ? &*label : nullptr);
  });
}

void AppCore::listen(const std::string& event, EventListener listener) {
  std::lock_guard lock(handlers_mutex_);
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
  backend_->detach();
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
