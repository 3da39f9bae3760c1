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

// Posts a window operation; what the operation itself answers is dropped.
template <class Op>
Status message(AppCore& core, Op op) {
  return core.post_message([op = std::move(op)](Backend& backend) { (void)op(backend); });
}

}  // namespace

Status Window::show() const {
  return message(*core_, [l = label_](Backend& b) { return b.show(l); });
}
Status Window::hide() const {
  return message(*core_, [l = label_](Backend& b) { return b.hide(l); });
}
Status Window::unminimize() const {
  return message(*core_, [l = label_](Backend& b) { return b.unminimize(l); });
}
Status Window::set_focus() const {
  return message(*core_, [l = label_](Backend& b) { return b.set_focus(l); });
}
Status Window::set_title(std::string title) const {
  return message(*core_,
                 [l = label_, t = std::move(title)](Backend& b) { return b.set_title(l, t); });
}
Status Window::set_dock_badge(std::optional<int64_t> count) const {
  return message(*core_, [count](Backend& b) { return b.set_dock_badge(count); });
}
Status Window::set_background_color(Rgba color) const {
  return message(*core_,
                 [l = label_, color](Backend& b) { return b.set_background_color(l, color); });
}
Status Window::set_maximized(bool maximized) const {
  return message(*core_,
                 [l = label_, maximized](Backend& b) { return b.set_maximized(l, maximized); });
}
Status Window::set_decorations(bool decorated) const {
  return message(*core_,
                 [l = label_, decorated](Backend& b) { return b.set_decorations(l, decorated); });
}
Status Window::navigate(const Url& url) const {
  return message(*core_, [l = label_, url](Backend& b) { return b.navigate(l, url); });
}
Status Window::reload() const {
  return message(*core_, [l = label_](Backend& b) { return b.reload(l); });
}
Status Window::set_zoom(double factor) const {
  return message(*core_, [l = label_, factor](Backend& b) { return b.set_zoom(l, factor); });
}
Status Window::set_webview_background_color(Rgba color) const {
  return message(
      *core_, [l = label_, color](Backend& b) { return b.set_webview_background_color(l, color); });
}

Result<bool> Window::is_visible() const {
  return core_->query<bool>([l = label_](Backend& b) { return b.is_visible(l); });
}
Result<bool> Window::is_fullscreen() const {
  return core_->query<bool>([l = label_](Backend& b) { return b.is_fullscreen(l); });
}
Result<bool> Window::is_minimized() const {
  return core_->query<bool>([l = label_](Backend& b) { return b.is_minimized(l); });
}
Result<bool> Window::is_maximized() const {
  return core_->query<bool>([l = label_](Backend& b) { return b.is_maximized(l); });
}
Result<bool> Window::is_decorated() const {
  return core_->query<bool>([l = label_](Backend& b) { return b.is_decorated(l); });
}
Result<double> Window::scale_factor() const {
  return core_->query<double>([l = label_](Backend& b) { return b.scale_factor(l); });
}
Result<PhysicalSize> Window::inner_size() const {
  return core_->query<PhysicalSize>([l = label_](Backend& b) { return b.inner_size(l); });
}
Result<PhysicalPosition> Window::outer_position() const {
  return core_->query<PhysicalPosition>([l = label_](Backend& b) { return b.outer_position(l); });
}
Result<Theme> Window::theme() const {
  return core_->query<Theme>([l = label_](Backend& b) { return b.theme(l); });
}
Result<std::string> Window::title() const {
  return core_->query<std::string>([l = label_](Backend& b) { return b.title(l); });
}
Result<Url> Window::url() const {
  Result<std::string> text =
      core_->query<std::string>([l = label_](Backend& b) { return b.webview_url(l); });
  if (!text) return text.error();
  Result<Url> url = Url::parse(*text);
  if (!url) return Error("the web view's address does not parse: " + url.error().text());
  return url;
}

}  // namespace velto::shell
