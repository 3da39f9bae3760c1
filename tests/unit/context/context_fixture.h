// A context built once for a test suite, with fixed settings so that the tests do not depend on
// the values a particular build was configured with.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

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
