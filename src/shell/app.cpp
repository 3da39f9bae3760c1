/*
 * Forms the public face of the window shell over a shared AppCore. Builder collects components,
 * the invoke and window-event handlers, and the setup function. build_app passes them to
 * AppCore::assemble, which checks the context and backend, initialises the core, and wraps it in
 * an App. run_event_loop runs the backend's loop once for that core. Each AppHandle call forwards
 * to the core or its backend, and Component supplies no-op defaults that subclasses override.
 */
#include "shell/app.h"

#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "context/app_context.h"
#include "shell/app_core.h"

namespace velto::shell {

// ---- Component defaults ----

void Component::on_run_event(AppHandle, const RunEvent&) {}
void Component::on_window_created(AppHandle, const Window&) {}
// A function-local static, so the returned reference stays valid for the program's lifetime.
const CommandTable& Component::commands() const {
  static const CommandTable none;
  return none;
}
void Component::on_open_urls(AppHandle, const std::vector<std::string>&) {}
// By default every component carries on across a restart.
bool Component::carries_on_restart(std::string_view) const {
  return true;
}

// ---- Builder ----

Builder::Builder() = default;

Builder& Builder::add_component(std::unique_ptr<Component> component) {
  // Null components are dropped silently.
  if (component) components_.push_back(std::move(component));
  return *this;
}

// Only one handler is kept; a later call replaces an earlier one.
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_event_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupFn setup) {
  setup_ = std::move(setup);
  return *this;
}

// ---- App ----

AppHandle App::handle() const {
  return AppHandle(core_);
}

Result<App> build_app(Builder builder, std::shared_ptr<const AppContext> context,
                      std::unique_ptr<Backend> backend) {
  return AppCore::assemble(std::move(builder), std::move(context), std::move(backend));
}

Result<App> AppCore::assemble(Builder builder, std::shared_ptr<const AppContext> context,
                              std::unique_ptr<Backend> backend) {
  if (!context) return err("no application context");
  if (!backend) return err("no window-shell backend");
  auto core = std::make_shared<AppCore>(
      std::move(context), std::move(backend), std::move(builder.components_),
      std::move(builder.invoke_handler_), std::move(builder.window_event_handler_),
      std::move(builder.setup_));
  // No App owns the core yet, so shutdown is called here directly.
  if (Status st = core->init(); !st) {
    core->shutdown();
    return st.error();
  }
  App app;
  app.core_ = core;
  AppCore* raw = core.get();
  // The deleter never frees raw; when the last copy of owner_ goes, it calls shutdown and then
  // drops its own core reference. The AppCore itself lives until every AppHandle is gone.
  app.owner_ = std::shared_ptr<void>(raw, [core](void*) { core->shutdown(); });
  return app;
}

namespace {

int run_loop(AppCore& core, RunEventHandler on_run_event) {
  // Refuses a second run on the same core with status 1.
  if (core.loop_finished()) {
    print_stderr("the event loop of this application has already run");
    return 1;
  }
  // begin_run must come before the backend's run, and finish_run after it, which yields the exit
  // status.
  core.begin_run(std::move(on_run_event));
  core.backend().run(core);
  return core.finish_run();
}

}  // namespace

void run_event_loop(App app, RunEventHandler on_run_event) {
  int status = run_loop(*app.core_, std::move(on_run_event));
  // Detached threads may still run: end the process without running static destructors.
  std::fflush(nullptr);
  std::_Exit(status);
}

int run_event_loop_once(App app, RunEventHandler on_run_event) {
  // Returns the status and leaves the process running.
  return run_loop(*app.core_, std::move(on_run_event));
}

// ---- AppHandle ----

AppHandle::AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

const AppContext& AppHandle::context() const {
  return core_->context();
}

bool AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  return core_->manage(type, std::move(value));
}

void* AppHandle::state_erased(std::type_index type) const {
  return core_->state(type);
}

Error AppHandle::missing_state_error(std::string_view field, std::string_view command) {
  return Error("state not managed for field `" + std::string(field) + "` on command `" +
               std::string(command) + "`. You must call `.manage()` before using this command");
}

Result<std::filesystem::path> AppHandle::app_data_dir() const {
  // The folder is keyed by the configured identifier.
  return core_->backend().app_data_dir(core_->context().config.identifier);
}

Result<std::filesystem::path> AppHandle::download_dir() const {
  return core_->backend().download_dir();
}

std::optional<Window> AppHandle::get_window(const std::string& label) const {
  // A Window is only a core pointer plus a label, so one is made only for labels the core knows.
  if (!core_->has_window(label)) return std::nullopt;
  return Window(core_, label);
}

Result<Window> AppHandle::build_webview_window(WindowSpec spec) const {
  return core_->build_window(std::move(spec));
}

Result<std::vector<Monitor>> AppHandle::available_monitors() const {
  return core_->query<std::vector<Monitor>>([](Backend& b) { return b.available_monitors(); });
}

Result<std::optional<Monitor>> AppHandle::primary_monitor() const {
  return core_->query<std::optional<Monitor>>([](Backend& b) { return b.primary_monitor(); });
}

Status AppHandle::post(std::function<void()> task) const {
  return core_->post(std::move(task));
}

Status AppHandle::run_on_main_thread(std::function<void()> task) const {
  return core_->run_on_main_thread(std::move(task));
}

bool AppHandle::on_main_thread() const {
  return core_->backend().is_main_thread();
}

Result<MenuItem> AppHandle::create_menu_item(std::string id, std::string text, bool enabled,
                                             std::optional<std::string> accelerator) const {
  return core_->create_menu_item(std::move(id), std::move(text), enabled, std::move(accelerator));
}

Status AppHandle::set_app_menu(MenuBar bar) const {
  return core_->set_app_menu(std::move(bar));
}

void AppHandle::set_menu_event_handler(MenuEventHandler handler) const {
  core_->set_menu_event_handler(std::move(handler));
}

Status AppHandle::emit(const std::string& event, const nlohmann::json& payload) const {
  return core_->emit(event, payload);
}

void AppHandle::listen(const std::string& event, EventListener listener) const {
  core_->listen(event, std::move(listener));
}

void AppHandle::restart() const {
  // Restart and exit share request_exit; restart always uses status 0 and sets the restart flag.
  core_->request_exit(0, true);
}

void AppHandle::exit(int status) const {
  core_->request_exit(status, false);
}

AppCore& core_of(const AppHandle& app) {
  return *app.core_;
}

void bring_main_window_to_front(const AppHandle& app) {
  // Shows, then unminimises, then focuses, ignoring each step's failure.
  std::optional<Window> main = app.get_window(std::string(MAIN_WINDOW_LABEL));
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

}  // namespace velto::shell
