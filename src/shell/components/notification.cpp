// The notification component: system notifications with title and body, and the page commands
// is_permission_granted, request_permission and notify.
#include "base/thread.h"
#include "shell/backend.h"
#include "shell/components/components.h"

namespace velto::shell {

namespace {

constexpr std::string_view PREFIX = "plugin:notification|";

class NotificationComponent final : public Component {
 public:
  std::string name() const override { return "notification"; }
  Status init(AppHandle, const nlohmann::json&) override { return {}; }

  bool on_invoke(AppHandle app, Invoke& call) override {
    if (call.command.rfind(PREFIX, 0) != 0) return false;
    std::string_view name = std::string_view(call.command).substr(PREFIX.size());
    if (name == "is_permission_granted") {
      // The desktop shows notifications without asking the user first.
      call.resolver.resolve(true);
      return true;
    }
    if (name == "request_permission") {
      call.resolver.resolve("granted");
      return true;
    }
    if (name == "notify") {
      notify(app, call);
      return true;
    }
    return false;
  }

 private:
  static void notify(AppHandle app, Invoke& call) {
    auto title = arg_required_string(call, "title");
    if (!title) {
      call.resolver.reject(title.error().text());
      return;
    }
    std::string body;
    if (const auto* args = std::get_if<nlohmann::json>(&call.body);
        args && args->is_object() && args->contains("body") && !(*args)["body"].is_null()) {
      if (!(*args)["body"].is_string()) {
        call.resolver.reject(invalid_args_text(call.command, "body", "expected a string"));
        return;
      }
      body = (*args)["body"].get<std::string>();
    }
    // The notification service may take a moment to answer: not on the main thread.
    InvokeResolver resolver = call.resolver;
    Status started =
        spawn_detached(ThreadOptions{}, [app, title = *title, body = std::move(body), resolver]() {
          Status shown = show_system_notification(app, title, body);
          if (shown)
            resolver.resolve(nullptr);
          else
            resolver.reject(shown.error().text());
        });
    if (!started) call.resolver.reject(started.error().text());
  }
};

}  // namespace

std::unique_ptr<Component> make_notification_component() {
  return std::make_unique<NotificationComponent>();
}

Status show_system_notification(AppHandle app, const std::string& title, const std::string& body) {
  return app.backend().show_notification(title, body);
}

}  // namespace velto::shell
