// The notification component: system notifications with title and body, and the page commands
// is_permission_granted, request_permission and notify.
#include "shell/app_core.h"
#include "shell/components/command_component.h"
#include "shell/components/components.h"

namespace velto::shell {

namespace {

void notify(Invoke& call) {
  auto title = arg_required_string(call, "title");
  if (!title) return call.resolver.reject(title.error().text());
  std::string body;
  if (const auto* args = std::get_if<nlohmann::json>(&call.body);
      args && args->is_object() && args->contains("body") && !(*args)["body"].is_null()) {
    if (!(*args)["body"].is_string()) {
      return call.resolver.reject(invalid_args_text(call.key(), "body", "expected a string"));
    }
    body = (*args)["body"].get<std::string>();
  }
  Status shown = show_system_notification(call.app(), *title, body);
  if (!shown) return call.resolver.reject(shown.error().text());
  call.resolver.resolve(nullptr);
}

}  // namespace

std::unique_ptr<Component> make_notification_component() {
  return std::make_unique<CommandComponent>(
      "notification", CommandTable{
                          // The desktop shows notifications without asking the user first.
                          {"is_permission_granted", RunsOn::MainThread,
                           [](Invoke& call) { call.resolver.resolve(true); }},
                          {"request_permission", RunsOn::MainThread,
                           [](Invoke& call) { call.resolver.resolve("granted"); }},
                          // The notification service may take a moment to answer.
                          {"notify", RunsOn::Worker, notify},
                      });
}

Status show_system_notification(AppHandle app, const std::string& title, const std::string& body) {
  return core_of(app).backend().show_notification(title, body);
}

}  // namespace velto::shell
