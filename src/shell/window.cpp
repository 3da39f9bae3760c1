/*
 * Implements the Window handle as thin forwarding to the application core, keyed by the window's
 * label. Setters go through message, which posts a closure that calls a BackendWindow member. The
 * member's own Status is discarded, so the Status a setter returns reports only whether the post
 * succeeded. Getters go through query, which has the core run a BackendWindow getter and hands
 * back its Result. url() is such a query followed by a parse of the engine's address text.
 */
#include "shell/window.h"

#include "shell/app.h"
#include "shell/app_core.h"

namespace velto::shell {

Window::Window(std::shared_ptr<AppCore> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

AppHandle Window::app() const {
  return AppHandle(core_);
}

namespace {

// Posts one of the window's operations with copies of its arguments; what the operation itself
// answers is dropped.
template <class... Params, class... Args>
Status message(AppCore& core, const std::string& label, Status (BackendWindow::*op)(Params...),
               Args... args) {
  // The arguments are taken by value and moved into the closure because it runs later, on the
  // loop, after the caller's arguments may be gone.
  return core.post_window_message(
      label, [op, ... args = std::move(args)](BackendWindow& w) { (void)(w.*op)(args...); });
}

// Asks the window one of its getters.
template <class T>
Result<T> query(AppCore& core, const std::string& label, Result<T> (BackendWindow::*get)()) {
  // T is deduced from the getter's Result<T>, so one template serves every query.
  return core.window_query<T>(label, [get](BackendWindow& w) { return (w.*get)(); });
}

}  // namespace

Status Window::show() const {
  return message(*core_, label_, &BackendWindow::show);
}
Status Window::hide() const {
  return message(*core_, label_, &BackendWindow::hide);
}
Status Window::unminimize() const {
  return message(*core_, label_, &BackendWindow::unminimize);
}
Status Window::set_focus() const {
  return message(*core_, label_, &BackendWindow::set_focus);
}
Status Window::set_title(std::string title) const {
  return message(*core_, label_, &BackendWindow::set_title, std::move(title));
}
Status Window::set_dock_badge(std::optional<int64_t> count) const {
  // The dock badge belongs to the application, so it is posted to the backend itself rather than
  // to this window, and the label plays no part.
  return core_->post_message([count](Backend& b) { (void)b.set_dock_badge(count); });
}
Status Window::set_background_color(Rgba color) const {
  return message(*core_, label_, &BackendWindow::set_background_color, color);
}
Status Window::set_maximized(bool maximized) const {
  return message(*core_, label_, &BackendWindow::set_maximized, maximized);
}
Status Window::set_decorations(bool decorated) const {
  return message(*core_, label_, &BackendWindow::set_decorations, decorated);
}
Status Window::navigate(const Url& url) const {
  // The address is copied into the closure, so the caller's Url need not outlive the post.
  return message(*core_, label_, &BackendWindow::navigate, url);
}
Status Window::reload() const {
  return message(*core_, label_, &BackendWindow::reload);
}
Status Window::set_zoom(double factor) const {
  return message(*core_, label_, &BackendWindow::set_zoom, factor);
}
Status Window::set_webview_background_color(Rgba color) const {
  return message(*core_, label_, &BackendWindow::set_webview_background_color, color);
}

Result<bool> Window::is_visible() const {
  return query(*core_, label_, &BackendWindow::is_visible);
}
Result<bool> Window::is_fullscreen() const {
  return query(*core_, label_, &BackendWindow::is_fullscreen);
}
Result<bool> Window::is_minimized() const {
  return query(*core_, label_, &BackendWindow::is_minimized);
}
Result<bool> Window::is_maximized() const {
  return query(*core_, label_, &BackendWindow::is_maximized);
}
Result<bool> Window::is_decorated() const {
  return query(*core_, label_, &BackendWindow::is_decorated);
}
Result<double> Window::scale_factor() const {
  return query(*core_, label_, &BackendWindow::scale_factor);
}
Result<PhysicalSize> Window::inner_size() const {
  return query(*core_, label_, &BackendWindow::inner_size);
}
Result<PhysicalPosition> Window::outer_position() const {
  return query(*core_, label_, &BackendWindow::outer_position);
}
Result<Theme> Window::theme() const {
  return query(*core_, label_, &BackendWindow::theme);
}
Result<std::string> Window::title() const {
  return query(*core_, label_, &BackendWindow::title);
}
Result<Url> Window::url() const {
  // A failure to reach the window is returned unchanged; text that does not parse gets its own
  // error naming the parser's reason.
  Result<std::string> text =
      core_->window_query<std::string>(label_, [](BackendWindow& w) { return w.webview_url(); });
  if (!text) return text.error();
  Result<Url> url = Url::parse(*text);
  if (!url) return Error("the web view's address does not parse: " + url.error().text());
  return url;
}

}  // namespace velto::shell
