// The opener component: addresses handed to the desktop's default application, files shown in
// the file manager, and the page command open_url within the admitting grant's URL scope.
#include "context/app_context.h"
#include "shell/app_core.h"
#include "shell/components/command_component.h"
#include "shell/components/components.h"

namespace velto::shell {

namespace {

// Only what the scope of the grant that admitted the call allows, and exactly the address that
// was checked, as the URL parser writes it: never the page's raw text.
void open_url_command(Invoke& call) {
  auto url = arg_required_string(call, "url");
  if (!url) return call.resolver.reject(url.error().text());
  if (!call.grant) return call.resolver.reject("Not allowed to open url " + *url);
  Result<Url> allowed = check_open_url_scope(call.app().context(), *call.grant, *url);
  if (!allowed) return call.resolver.reject(allowed.error().text());
  if (Status opened = open_url(call.app(), allowed->href()); !opened) {
    return call.resolver.reject(opened.error().text());
  }
  call.resolver.resolve(nullptr);
}

}  // namespace

std::unique_ptr<Component> make_opener_component() {
  // The desktop starts another program to open the address.
  return std::make_unique<CommandComponent>(
      "opener", CommandTable{{"open_url", RunsOn::Worker, open_url_command}});
}

Status open_url(AppHandle app, const std::string& url) {
  return core_of(app).backend().open_url(url);
}

Status reveal_item_in_dir(AppHandle app, const std::filesystem::path& path) {
  return core_of(app).backend().reveal_item_in_dir(path);
}

}  // namespace velto::shell
