// A context built once for a test suite, with fixed settings so that the tests do not depend on
// the values a particular build was configured with.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "context/app_context.h"

namespace velto::testing {

// The thirteen commands that the hosted application's pages may call.
inline const std::set<std::string> HOSTED_COMMANDS = {
    "apple_sign_in",
    "auth_web_session",
    "restart_to_update",
    "set_badge_count",
    "set_window_title",
    "take_pending_deep_links",
    "update_state",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:notification|is_permission_granted",
    "plugin:notification|notify",
    "plugin:notification|request_permission",
    "plugin:opener|open_url",
};

// The core modules whose every command the core default set allows: module → its commands, in
// byte order (each is both a table's command list and what the pages may call of it).
inline const std::map<std::string, std::vector<std::string>> FULLY_ALLOWED_CORE_COMMANDS = {
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
};

// A file of the source tree, read whole.
inline std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::string(VELTO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline Settings test_settings() {
  Settings s = build_settings();
  s.prod_url = "https://app.morvanto.ai/dashboard";
  s.app_host = "app.morvanto.ai";
  s.update_endpoint = "https://updates.example.test/download/mac/update";
  s.update_pubkey = "cHVibGljIGtleSBmb3IgdGVzdHM=";
  return s;
}

class ContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Result<AppContext> built = build_app_context(embedded_web_assets(), test_settings());
    if (built) {
      context_ = std::move(*built);
    } else {
      error_ = built.error().text();
    }
  }
  static void TearDownTestSuite() { context_.reset(); }

  void SetUp() override { ASSERT_TRUE(context_.has_value()) << error_; }

  static const AppContext& ctx() { return *context_; }

 private:
  static inline std::optional<AppContext> context_;
  static inline std::string error_;
};

}  // namespace velto::testing
