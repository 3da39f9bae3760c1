/*
 * Turns MainWindowParts into the main window's full description. The window is created hidden,
 * sized from a remembered frame or a fallback, and given a light background, two init scripts and
 * one handler per event kind. Handlers that keep state between calls each own a state object
 * through a shared_ptr captured in their lambda. Each copy of the handler therefore reaches the
 * same state. The window-event handler and apply_dark_appearance act on the window once it exists.
 */
#include "lib/main_window.h"

#include "lib/download.h"
#include "lib/launch.h"
#include "lib/page_scripts.h"
#include "lib/policy.h"

namespace velto::lib {

std::string compose_user_agent(std::string_view identifier, std::string_view version) {
  // With identifier equal to STORE_IDENTIFIER and version "2.0", the result is SHELL_UA + "
  // VeltoStore/mas VeltoMac/2.0"; any other identifier gives "dmg".
  const std::string_view channel = identifier == STORE_IDENTIFIER ? "mas" : "dmg";
  std::string agent(SHELL_UA);
  agent += " VeltoStore/";
  agent += channel;
  agent += " VeltoMac/";
  agent += version;
  return agent;
}

shell::WindowSpec main_window_spec(const shell::AppHandle& app, const MainWindowParts& parts) {
  shell::WindowSpec spec;
  spec.label = MAIN_WINDOW_LABEL;
  spec.url = parts.start;
  spec.title = MAIN_WINDOW_TITLE;
  if (parts.frame) {
    spec.inner_size = {parts.frame->width, parts.frame->height};
    // A position is set only from a remembered frame; with no frame only the fallback size is
    // given.
    spec.position = shell::LogicalPosition{parts.frame->x, parts.frame->y};
  } else {
    spec.inner_size = {FALLBACK_WIDTH, FALLBACK_HEIGHT};
  }
  spec.min_inner_size = shell::LogicalSize{MIN_FRAME_WIDTH, MIN_FRAME_HEIGHT};
  // Created hidden; something else must show it, such as show_main_window_if_hidden.
  spec.visible = false;
  spec.window_background = LIGHT_BACKGROUND;
  spec.webview_background = LIGHT_BACKGROUND;
  spec.user_agent = parts.user_agent;
  spec.init_scripts = {std::string(LINK_INTERCEPTION_SCRIPT), std::string(TITLE_SYNC_SCRIPT)};

  spec.on_media_permission = [hosts = parts.hosts](const std::optional<Url>& top,
                                                   shell::MediaKind kind) {
    return on_media_permission(hosts, top, kind);
  };
  spec.on_navigation = [app, hosts = parts.hosts, gate = parts.gate](const Url& target) {
    return on_navigation(app, hosts, *gate, target);
  };
  // Shared state so that every copy of the handler sees the same page-load state, including the
  // PageLoadedFlag the launch threads read.
  auto load_state = std::make_shared<PageLoadState>();
  load_state->hosts = parts.hosts;
  load_state->start = parts.start;
  load_state->gate = parts.gate;
  load_state->page_loaded = parts.page_loaded;
  spec.on_page_load = [load_state](shell::Window& webview, const Url& url,
                                   shell::PageLoadEvent event) {
    on_page_load(*load_state, webview, url, event);
  };
  auto download_state = std::make_shared<DownloadHandlerState>();
  download_state->hosts = parts.hosts;
  download_state->gate = parts.gate;
  spec.on_download = [download_state](shell::Window& webview, shell::DownloadEvent& event) {
    return on_download(*download_state, webview, event);
  };
  // What a page's request for a new window becomes once the navigation rules allow it.
  spec.on_new_window = [app, hosts = parts.hosts, gate = parts.gate](shell::Window& webview,
                                                                     const Url& target) {
    on_new_window(app, hosts, *gate, webview, target);
  };
  // The reload history must outlive each call, or the limit in on_page_gone would never be
  // reached.
  auto recovery = std::make_shared<PageRecovery>();
  recovery->start = parts.start;
  spec.on_page_gone = [recovery](shell::Window& webview, shell::PageGone reason,
                                 const std::string& detail) {
    on_page_gone(*recovery, webview, reason, detail);
  };
  return spec;
}

Result<shell::Window> build_main_window(const shell::AppHandle& app, const MainWindowParts& parts) {
  return app.build_webview_window(main_window_spec(app, parts));
}

void on_main_window_event(shell::Window& window, shell::WindowEvent& event) {
  remember_window_frame(window, event);
  if (event.kind == shell::WindowEventKind::CloseRequested) {
    (void)window.hide();
    event.prevent_close();
  } else if (event.kind == shell::WindowEventKind::Focused && event.focused) {
    (void)window.set_dock_badge(std::nullopt);
  }
}

void apply_dark_appearance(const shell::Window& window) {
  auto theme = window.theme();
  // A failed theme query or a light theme leaves the light backgrounds from the spec.
  if (!theme || *theme != shell::Theme::Dark) return;
  // The web view changes only after the window's own change succeeds, so the two never end up dark
  // web view over light window.
  if (!window.set_background_color(DARK_BACKGROUND)) return;
  (void)window.set_webview_background_color(DARK_BACKGROUND);
}

}  // namespace velto::lib
