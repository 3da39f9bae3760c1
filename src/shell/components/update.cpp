// The update component: its settings from the configuration (feed endpoints, public key,
// signed-version rule), checked when the application is built and kept for the updater; the
// updater itself is in release_feed.cpp (feed, download, signature), https_client.cpp and
// update_install.cpp.
#include "shell/components/components.h"

namespace velto::shell {

namespace {

class UpdateComponent final : public Component {
 public:
  std::string name() const override { return "updater"; }

  // {"endpoints": ["https://…"], "pubkey": "…", "requireSignedVersion": true}
  Status init(AppHandle app, const nlohmann::json& config) override {
    if (config.is_null()) return {};
    if (!config.is_object()) return err("updater settings must be an object");
    UpdateSettings settings;
    if (config.contains("endpoints")) {
      const auto& endpoints = config["endpoints"];
      if (!endpoints.is_array()) return err("updater endpoints must be a list of addresses");
      for (const auto& e : endpoints) {
        if (!e.is_string()) return err("updater endpoints must be a list of addresses");
        settings.endpoints.push_back(e.get<std::string>());
      }
    }
    if (config.contains("pubkey")) {
      if (!config["pubkey"].is_string()) return err("updater pubkey must be a text");
      settings.pubkey = config["pubkey"].get<std::string>();
    }
    if (config.contains("requireSignedVersion")) {
      if (!config["requireSignedVersion"].is_boolean()) {
        return err("updater requireSignedVersion must be true or false");
      }
      settings.require_signed_version = config["requireSignedVersion"].get<bool>();
    }
    app.manage<UpdateSettings>(std::move(settings));
    return {};
  }
};

}  // namespace

std::unique_ptr<Component> make_update_component() {
  return std::make_unique<UpdateComponent>();
}

const UpdateSettings* update_settings(AppHandle app) {
  return app.try_state<UpdateSettings>();
}

}  // namespace velto::shell
