// The deep-link component: the URL schemes of the configuration; URLs of those schemes that the
// system opens the application with are emitted as "deep-link://new-url" with their JSON list.
#include <algorithm>
#include <cctype>

#include "base/ascii.h"
#include "base/log.h"
#include "shell/components/components.h"

namespace velto::shell {

namespace {

constexpr const char* NEW_URL_EVENT = "deep-link://new-url";

class DeepLinkComponent final : public Component {
 public:
  std::string name() const override { return "deep-link"; }

  // {"desktop": {"schemes": ["velto"]}}
  Status init(AppHandle, const nlohmann::json& config) override {
    if (config.is_null()) return {};
    const nlohmann::json* schemes = nullptr;
    if (config.is_object() && config.contains("desktop") && config["desktop"].is_object() &&
        config["desktop"].contains("schemes")) {
      schemes = &config["desktop"]["schemes"];
    }
    if (!schemes || !schemes->is_array()) {
      return err("deep-link settings need desktop.schemes, a list of URL schemes");
    }
    for (const auto& s : *schemes) {
      if (!s.is_string() || s.get<std::string>().empty()) {
        return err("deep-link scheme must be a non-empty text");
      }
      schemes_.push_back(ascii_lower(s.get<std::string>()));
    }
    return {};
  }

  void on_open_urls(AppHandle app, const std::vector<std::string>& urls) override {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& url : urls) {
      if (is_own_link(url)) list.push_back(url);
    }
    if (list.empty()) return;
    if (Status st = app.emit(NEW_URL_EVENT, list); !st) {
      print_stderr("deep link not delivered: " + st.error().text());
    }
  }

  // A link the program was opened with was delivered at that launch; a restart must not deliver
  // it again.
  bool carries_on_restart(std::string_view argument) const override {
    return !is_own_link(argument);
  }

 private:
  // A URL of one of the configured schemes (the scheme compared without letter case).
  bool is_own_link(std::string_view url) const {
    size_t colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme = ascii_lower(url.substr(0, colon));
    return std::find(schemes_.begin(), schemes_.end(), scheme) != schemes_.end();
  }

  std::vector<std::string> schemes_;
};

}  // namespace

std::unique_ptr<Component> make_deep_link_component() {
  return std::make_unique<DeepLinkComponent>();
}

void on_open_url(AppHandle app, std::function<void(const std::string& payload_json)> listener) {
  app.listen(NEW_URL_EVENT, std::move(listener));
}

}  // namespace velto::shell
