/*
 * Starts the program. The application context is built on a separate thread, and the start address
 * is parsed once from its settings. The backend is made from options derived from both, and the
 * shell app is built from the builder with its components and handlers. Then the event loop runs,
 * and handle_run_event reacts to Exit and Reopen. Any failure during this sequence stops the
 * program with a message.
 */
#include "lib/run.h"

#include <optional>
#include <utility>

#include "lib/commands.h"
#include "lib/main_window.h"
#include "lib/setup.h"
#include "lib/window_frame.h"
#include "shell/backend.h"
#include "shell/components/components.h"

namespace velto::lib {

shell::WindowStateSettings window_state_settings() {
  shell::WindowStateSettings settings;
  // The state file keeps only the maximized flag and the decorations; size, position, visibility
  // and fullscreen always start fresh.
  settings.filename = ".window-state.json";
  settings.remember_size = false;
  settings.remember_position = false;
  settings.remember_maximized = true;
  settings.remember_visible = false;
  settings.remember_decorations = true;
  settings.remember_fullscreen = false;
  return settings;
}

std::vector<std::unique_ptr<shell::Component>> make_components() {
  std::vector<std::unique_ptr<shell::Component>> components;
  components.push_back(shell::make_update_component());
  components.push_back(shell::make_dialog_component());
  components.push_back(shell::make_deep_link_component());
  components.push_back(shell::make_window_state_component(window_state_settings()));
  components.push_back(shell::make_opener_component());
  components.push_back(shell::make_notification_component());
  return components;
}

shell::Builder make_builder(updater::UpdateRun update_run, std::optional<StartValues> start) {
  shell::Builder builder;
  // Components are added in the order of make_components, which is the order of their hooks and
  // injected scripts.
  for (auto& component : make_components()) builder.add_component(std::move(component));
  builder.invoke_handler(invoke_handler)
      .on_window_event(on_main_window_event)
      .setup([update_run = std::move(update_run), start = std::move(start)](shell::AppHandle app) {
        return setup_app_with(std::move(app), update_run, start);
      });
  return builder;
}

shell::BackendOptions backend_options(const AppContext& context, const Url& start) {
  shell::BackendOptions options;
  options.app_id = context.config.identifier;
  options.app_name = context.config.product_name;
  options.app_version = context.config.version;
  const Settings& s = context.settings;
  options.start_host = start.hostname();
  options.window_icon.assign(context.default_window_icon.begin(),
                             context.default_window_icon.end());
  options.window_icon_size = WINDOW_ICON_SIZE;
  options.test_tls_cert = s.test_tls_cert;
  // Hosts are collected only when a test certificate is set. The app host drops its port by
  // cutting at the last ':'; for example "app.test:8443" gives "app.test", and a host with no ':'
  // is kept whole.
  if (!options.test_tls_cert.empty()) {
    // Every host the build settings name, with and without the port of an explicit address.
    auto add = [&](std::string host) {
      if (host.empty()) return;
      // Empty names and duplicates are skipped, so each host appears once.
      for (const auto& h : options.tls_hosts)
        if (h == host) return;
      options.tls_hosts.push_back(std::move(host));
    };
    add(std::string(start.hostname()));
    if (auto url = Url::parse(s.update_endpoint); url.ok()) add(std::string(url->hostname()));
    add(s.app_host.substr(0, s.app_host.rfind(':')));
    add(s.sign_in_host);
    if (s.storage_host) add(*s.storage_host);
    add(s.remote_browser_domain);
    add(s.automation_domain);
  }
  return options;
}

std::shared_ptr<const AppContext> make_context_on_thread(
    std::function<Result<AppContext>()> make_context, ThreadOptions options) {
  std::optional<Result<AppContext>> made;
  // If the thread never runs the closure, `made` stays empty, and that is handled below.
  Status joined = run_on_thread_and_join(std::move(options), [&] { made.emplace(make_context()); });
  if (!joined) stop_program("unable to create thread with 8MiB stack: " + joined.error().text());
  if (!made || !made->ok()) {
    // An empty `made` and a failed build both stop the program, with exit code 101.
    const std::string reason = made ? made->error().text() : "the thread ended without one";
    stop_program("the generated application context failed during creation: " + reason, 101);
  }
  return std::make_shared<const AppContext>(std::move(**made));
}

Result<shell::App> start_app(std::shared_ptr<const AppContext> context,
                             std::unique_ptr<shell::Backend> backend, updater::UpdateRun update_run,
                             std::optional<StartValues> start) {
  return shell::build_app(make_builder(std::move(update_run), std::move(start)), std::move(context),
                          std::move(backend));
}

shell::App start_app_or_stop(std::shared_ptr<const AppContext> context,
                             std::unique_ptr<shell::Backend> backend, updater::UpdateRun update_run,
                             std::optional<StartValues> start) {
  auto app =
      start_app(std::move(context), std::move(backend), std::move(update_run), std::move(start));
  // On failure the program stops, so the dereference below runs only on success.
  if (!app) stop_program("error while building Velto: " + app.error().text());
  return std::move(*app);
}

void handle_run_event(shell::AppHandle app, const shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEventKind::Exit:
      save_window_frame(app);
      break;
    case shell::RunEventKind::Reopen:
      bring_main_window_to_front(app);
      break;
    default:
      break;
  }
}

void run(const BackendFactory& make_backend, updater::UpdateRun update_run) {
  auto context = make_context_on_thread([] { return make_app_context(embedded_web_assets()); });
  // The start address is parsed once, here: the backend and the setup take the same values.
  StartValues start = start_values_or_stop(context->settings.prod_url);
  // The backend is made before the app is built because start_app_or_stop takes ownership of it.
  std::unique_ptr<shell::Backend> backend = make_backend(backend_options(*context, start.start));
  shell::run_event_loop(start_app_or_stop(std::move(context), std::move(backend),
                                          std::move(update_run), std::move(start)),
                        handle_run_event);
}

}  // namespace velto::lib
