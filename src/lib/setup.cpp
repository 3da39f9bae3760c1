/*
 * Builds the running application once: it derives the start values from the configured start
 * address and registers the shared states. It then builds the main window with the restored frame,
 * starts the launch threads, installs the update menu with its handler, and starts the background
 * update check and the deep-link listener. setup_app_with takes start values the caller has
 * already derived, so parsing is skipped. setup_app passes the program's own update run. A failed
 * window build, menu-item creation or menu install returns early, and the states registered before
 * it stay registered.
 */
#include "lib/setup.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "base/log.h"
#include "context/app_context.h"
#include "lib/deep_links.h"
#include "lib/launch.h"
#include "lib/main_window.h"
#include "lib/menu.h"
#include "lib/states.h"
#include "lib/window_frame.h"
#include "updater/schedule.h"
#include "updater/state.h"

namespace velto::lib {

Result<StartValues> derive_start_values(std::string_view prod_url) {
  auto start = Url::parse(prod_url);
  if (!start) return start.error();
  // launch_checks is true only when the parser's href text equals the input exactly, so any input
  // the parser rewrites turns the watchdog and offline check off.
  StartValues values{*start, start->origin(), start->href() == prod_url};
  return values;
}

StartValues start_values_or_stop(std::string_view prod_url) {
  auto derived = derive_start_values(prod_url);
  // Uses stop_program's default status of 1.
  if (!derived) stop_program("PROD_URL is valid: " + derived.error().text());
  return std::move(*derived);
}

AllowedHosts make_allowed_hosts(const std::string& app_host, const Url& start) {
  AllowedHosts allowed{{app_host}};
  // app_host always comes first; a start address without a host, or with the same host, adds
  // nothing, so there are no duplicates.
  if (start.has_host() && start.hostname() != app_host) {
    allowed.hosts.emplace_back(start.hostname());
  }
  return allowed;
}

void stop_program(std::string_view message, int status) {
  print_stderr(message);
  // std::_Exit ends the process at once, running no atexit handlers and no static destructors.
  std::_Exit(status);
}

void spawn_launch_thread(std::function<void()> body, ThreadOptions options) {
  // A thread that fails to start is fatal rather than reported to the caller.
  if (Status started = spawn_detached(std::move(options), std::move(body)); !started) {
    stop_program("failed to spawn thread: " + started.error().text());
  }
}

Status setup_app_with(shell::AppHandle app, updater::UpdateRun update_run,
                      std::optional<StartValues> derived) {
  const AppContext& context = app.context();
  const Settings& settings = context.settings;

  // Only when no values were passed in is the address parsed here; a bad address stops the
  // program.
  const StartValues start_values =
      derived ? std::move(*derived) : start_values_or_stop(settings.prod_url);
  const Url& start = start_values.start;

  const AllowedHosts allowed = make_allowed_hosts(settings.app_host, start);
  app.manage(ZoomState{});
  app.manage(DeepLinkStash{});
  app.manage(DownloadClaims{});
  app.manage(allowed);
  // Shared pointer so that the window parts and both launch threads all see the same flag.
  auto page_loaded = std::make_shared<PageLoadedFlag>();

  // Also registers WindowFrameState when the data folder is known, before the window is built.
  const std::optional<WindowFrame> frame = restore_window_frame(app);
  const std::string user_agent =
      compose_user_agent(context.config.identifier, context.package.version.to_string());

  MainWindowParts parts{
      start, frame, user_agent, allowed, std::make_shared<BrowserHandoffGate>(), page_loaded};
  auto window = build_main_window(app, parts);
  if (!window) return window.error();
  apply_dark_appearance(*window);

  // Each lambda copies the AppHandle, whose shared core pointer keeps the core alive for the
  // thread.
  spawn_launch_thread([app] { show_main_window_if_hidden(app); });
  if (start_values.launch_checks) {
    spawn_launch_thread([app, start, page_loaded] { launch_watchdog(app, start, page_loaded); });
    spawn_launch_thread(
        [app, start, page_loaded] { offline_check_at_launch(app, start, page_loaded); });
  }

  // The same items go into UpdaterState and into the app menu, so both refer to one check item and
  // one restart item.
  auto update_items = create_update_menu_items(app);
  if (!update_items) return update_items.error();
  app.manage_shared(
      std::make_shared<updater::UpdaterState>(update_items->check, update_items->restart));
  if (Status installed = install_app_menu(app, *update_items); !installed) return installed;
  // Immutable and shared, so the handler can be copied freely and needs no locking.
  auto menu_state = std::make_shared<const MenuHandlerState>(
      MenuHandlerState{start_values.origin, start, update_run});
  app.set_menu_event_handler([menu_state](shell::AppHandle handle, const std::string& id) {
    on_menu_event(handle, *menu_state, id);
  });
  updater::start_background_update_check(app, update_run);

  register_deep_link_listener(app);
  // An empty Status is success.
  return {};
}

Status setup_app(shell::AppHandle app) {
  return setup_app_with(std::move(app), updater::update_run);
}

}  // namespace velto::lib
