// The opener component: addresses handed to the desktop's default application, files shown in
// the file manager, and the page command open_url within the admitting grant's URL scope.
#include "context/app_context.h"
#include "shell/backend.h"
#include "shell/components/components.h"

namespace velto::shell {

namespace {

class OpenerComponent final : public Component {
 public:
  std::string name() const override { return "opener"; }
  Status init(AppHandle, const nlohmann::json&) override { return {}; }

  bool on_invoke(AppHandle app, Invoke& call) override {
    if (call.command != "plugin:opener|open_url") return false;
    auto url = arg_required_string(call, "url");
    if (!url) {
      call.resolver.reject(url.error().text());
      return true;
    }
    // Only what the scope of the grant that admitted the call allows.
    if (!call.scope) {
      call.resolver.reject("Not allowed to open url " + *url);
      return true;
    }
    CommandGrant grant;
    grant.scope = call.scope;
    if (Status allowed = check_open_url_scope(app.context(), grant, *url); !allowed) {
      call.resolver.reject(allowed.error().text());
      return true;
    }
    if (Status opened = open_url(app, *url); !opened) {
      call.resolver.reject(opened.error().text());
      return true;
    }
    call.resolver.resolve(nullptr);
    return true;
  }
};

}  // namespace

std::unique_ptr<Component> make_opener_component() {
  return std::make_unique<OpenerComponent>();
}

Status open_url(AppHandle app, const std::string& url) {
  return app.backend().open_url(url);
}

Status reveal_item_in_dir(AppHandle app, const std::filesystem::path& path) {
  return app.backend().reveal_item_in_dir(path);
}

}  // namespace velto::shell
