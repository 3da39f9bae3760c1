// Windows and their web views, found by label. A Window is a copyable handle usable from any
// thread: messages are posted to the main thread's event loop; queries are answered by the main
// thread over a reply channel (directly when called on the main thread).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/url.h"
#include "shell/types.h"

namespace velto::shell {

class AppCore;
class AppHandle;
class Window;

using NavigationHandler = std::function<bool(const Url& target)>;
using PageLoadHandler = std::function<void(Window& webview, const Url& url, PageLoadEvent event)>;
// `top`: the address of the page at the top of the window (not of the frame that asks), none
// when no page whose address parses is there.
using MediaPermissionHandler =
    std::function<PermissionDecision(const std::optional<Url>& top, MediaKind kind)>;
using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;
// Requested: true goes on with the (possibly replaced) destination, false cancels.
using DownloadHandler = std::function<bool(Window& webview, DownloadEvent& event)>;
// A page asked for a new window (a link with a target of its own, a script opening one) for an
// address that the navigation handler allowed. The shell never opens a second window.
using NewWindowHandler = std::function<void(Window& webview, const Url& target)>;
// The top-level page is gone and the view shows nothing until it loads something again; `detail`
// is the engine's error text of a failed load (empty otherwise).
using PageGoneHandler =
    std::function<void(Window& webview, PageGone reason, const std::string& detail)>;

// What a window with its web view looks like when it is built: values only, all that the backend
// is told. Attributes left alone keep the shell's defaults.
struct WindowAttributes {
  std::string label;
  Url url;  // loaded as an outside address (or the shell's local asset scheme)
  std::string title;
  LogicalSize inner_size{1200, 760};
  std::optional<LogicalPosition> position;  // none: the shell places the window
  std::optional<LogicalSize> min_inner_size;
  bool visible = true;
  std::optional<Rgba> window_background;
  std::optional<Rgba> webview_background;
  std::string user_agent;  // replaces the engine's own user agent whole; empty: engine default
  // Run at document start in the top-level frame only, after the shell's page-API scripts.
  std::vector<std::string> init_scripts;
};

// The application's handlers of a window's web view; an empty one takes the shell's default. The
// shell's core keeps them with its record of the window; they never reach the backend.
struct WindowHandlers {
  MediaPermissionHandler on_media_permission;
  NavigationHandler on_navigation;
  PageLoadHandler on_page_load;
  DownloadHandler on_download;
  NewWindowHandler on_new_window;
  PageGoneHandler on_page_gone;
};

// Everything a window with its web view is built from.
struct WindowSpec : WindowAttributes, WindowHandlers {};

class Window {
 public:
  Window(std::shared_ptr<AppCore> core, std::string label);

  const std::string& label() const { return label_; }
  AppHandle app() const;

  // Messages (posted to the event loop; fail only once the loop has ended).
  Status show() const;
  Status hide() const;
  Status unminimize() const;
  Status set_focus() const;
  Status set_title(std::string title) const;
  // A count sets the application's dock badge; none clears it.
  Status set_dock_badge(std::optional<int64_t> count) const;
  Status set_background_color(Rgba color) const;
  Status set_maximized(bool maximized) const;
  Status set_decorations(bool decorated) const;

  // Web view messages.
  Status navigate(const Url& url) const;
  Status reload() const;
  Status set_zoom(double factor) const;
  Status set_webview_background_color(Rgba color) const;

  // Queries.
  Result<bool> is_visible() const;
  Result<bool> is_fullscreen() const;
  Result<bool> is_minimized() const;
  Result<bool> is_maximized() const;
  Result<bool> is_decorated() const;
  Result<double> scale_factor() const;
  Result<PhysicalSize> inner_size() const;
  Result<PhysicalPosition> outer_position() const;
  Result<Theme> theme() const;
  Result<std::string> title() const;
  // The web view's current address.
  Result<Url> url() const;

 private:
  std::shared_ptr<AppCore> core_;
  std::string label_;
};

}  // namespace velto::shell
