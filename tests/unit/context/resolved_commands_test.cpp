/*
 * Checks the command table an application context resolves: which keys it holds and in what order,
 * what grants each key carries, where those grants come from in the permission manifest, and its
 * single command scope. Every test reads the same context through ctx() of the Resolved fixture,
 * an alias of ContextTest. The expected keys are rebuilt here from APP_COMMANDS and two module
 * maps. The counts checked (103 keys, 92 core-default commands, 13 remote patterns) depend on one
 * another, so a change to the capabilities must update them together.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "context_fixture.h"

namespace velto {
namespace {

using testing::ContextTest;
using ::testing::ElementsAre;

using Resolved = ContextTest;

// Commands of the application itself; unlike module commands, they appear in the resolved keys
// without a "plugin:" prefix.
const std::vector<std::string> APP_COMMANDS = {
    "apple_sign_in",    "auth_web_session",        "restart_to_update", "set_badge_count",
    "set_window_title", "take_pending_deep_links", "update_state"};

// Module → commands that the pages may call, besides the application's own and those of the
// fully allowed core modules.
const std::map<std::string, std::vector<std::string>> OTHER_PLUGIN_COMMANDS = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "ulmora_version", "version"}},
    {"notification", {"is_permission_granted", "notify", "request_permission"}},
    {"opener", {"open_url"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"}},
};

// Builds the sorted list the resolved keys must equal: application commands as they are, module
// commands as "plugin:<module>|<command>", e.g. module "opener" with "open_url" gives
// "plugin:opener|open_url".
std::vector<std::string> expected_keys() {
  std::vector<std::string> keys = APP_COMMANDS;
  // Both maps have the same type, so their addresses form one initializer list and a single loop
  // covers the core modules and the others.
  for (const auto* modules : {&testing::FULLY_ALLOWED_CORE_COMMANDS, &OTHER_PLUGIN_COMMANDS}) {
    for (const auto& [module, commands] : *modules) {
      for (const auto& c : commands) keys.push_back("plugin:" + module + "|" + c);
    }
  }
  // std::sort compares bytes, so '_' and lower-case letters order by their codes; the table's
  // iteration must show this same order.
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST_F(Resolved, HoldsTheHundredAndThreeKeysInByteOrder) {
  std::vector<std::string> keys;
  for (const auto& [key, grants] : ctx().resolved_commands) keys.push_back(key);
  EXPECT_EQ(keys.size(), 103u);
  EXPECT_EQ(keys, expected_keys());
  EXPECT_EQ(keys.front(), "apple_sign_in");
  // Byte order puts "apple_sign_in" and "auth_web_session" first, then every "plugin:" key, since
  // 'p' sorts below 'r', 's', 't' and 'u'; so index 2 is the smallest plugin key and
  // "update_state" ends the list.
  EXPECT_EQ(keys[2], "plugin:app|bundle_type");
  EXPECT_EQ(keys.back(), "update_state");
}

TEST_F(Resolved, GrantsPerKey) {
  for (const auto& [key, grants] : ctx().resolved_commands) {
    SCOPED_TRACE(key);
    size_t local = 0, remote = 0;
    bool remote_seen = false;
    // All local grants must come before any remote one; remote_seen catches a local grant that
    // follows a remote grant.
    for (const CommandGrant& g : grants) {
      if (g.context == CommandGrant::Context::Remote) {
        ++remote;
        remote_seen = true;
      } else {
        ++local;
        EXPECT_FALSE(remote_seen) << "a local grant after the remote one";
      }
      ASSERT_EQ(g.windows.size(), 1u);
      EXPECT_EQ(g.windows[0].pattern(), "main");
      EXPECT_TRUE(g.webviews.empty());
      // Only open_url points at a scope, id 1, the one entry command_scopes is expected to hold in
      // the last test.
      if (key == "plugin:opener|open_url") {
        EXPECT_EQ(g.scope, std::optional<uint64_t>(1));
      } else {
        EXPECT_FALSE(g.scope.has_value());
      }
    }
    bool hosted = testing::HOSTED_COMMANDS.contains(key);
    // listen and unlisten are granted by both capabilities, so they carry two local grants; every
    // other key carries exactly one.
    bool both_capabilities = key == "plugin:event|listen" || key == "plugin:event|unlisten";
    EXPECT_EQ(local, both_capabilities ? 2u : 1u);
    // A remote grant exists exactly for the hosted commands, one for each.
    EXPECT_EQ(remote, hosted ? 1u : 0u);
  }
}

TEST_F(Resolved, RemoteGrantsHoldTheHostedOriginEachWithItsOwnPattern) {
  std::set<const UrlPattern*> patterns;
  for (const auto& [key, grants] : ctx().resolved_commands) {
    for (const CommandGrant& g : grants) {
      if (g.context == CommandGrant::Context::Local) {
        EXPECT_FALSE(g.remote_pattern.has_value()) << key;
        continue;
      }
      ASSERT_TRUE(g.remote_pattern.has_value()) << key;
      EXPECT_EQ(g.remote_origin, "https://app.morvanto.ai");
      EXPECT_EQ(g.remote_origin.size(), 23u);
      EXPECT_EQ(g.remote_pattern->source(), "https://app.morvanto.ai");
      EXPECT_EQ(g.remote_pattern->protocol(), "https");
      EXPECT_EQ(g.remote_pattern->hostname(), "app.morvanto.ai");
      EXPECT_EQ(g.remote_pattern->port(), "");
      // Addresses, not values, are collected: 13 distinct addresses show that each remote grant
      // owns its own pattern object rather than sharing one.
      patterns.insert(&*g.remote_pattern);
    }
  }
  EXPECT_EQ(patterns.size(), 13u);
}

// The grants are exactly those of the two capabilities: the core default sets' "allow-" entries
// for the local pages, and the thirteen named ones; no command comes from a "deny-" entry.
TEST_F(Resolved, EveryGrantComesFromAnAllowEntryOfItsModule) {
  const auto& m = ctx().permission_manifest;
  std::set<std::string> from_core_default;
  for (const std::string& set_ref : find_default_set(m, "core")->members) {
    // A set reference loses its last ':' segment to give its module, e.g. "core:app:default" gives
    // "core:app"; substr(5) below then drops the first five characters, so the key becomes
    // "plugin:app|...".
    std::string module = set_ref.substr(0, set_ref.rfind(':'));
    for (const std::string& id : find_permission_set(m, set_ref)->members) {
      const PermissionEntry* e = find_permission_entry(m, module, id);
      ASSERT_NE(e, nullptr) << set_ref << " " << id;
      EXPECT_TRUE(e->commands_deny.empty());
      for (const auto& c : e->commands_allow) {
        from_core_default.insert("plugin:" + module.substr(5) + "|" + c);
      }
    }
  }
  EXPECT_EQ(from_core_default.size(), 92u);
  std::set<std::string> all = from_core_default;
  all.insert(testing::HOSTED_COMMANDS.begin(), testing::HOSTED_COMMANDS.end());
  std::set<std::string> keys;
  for (const auto& [key, grants] : ctx().resolved_commands) keys.insert(key);
  // The application commands have no "plugin:" prefix, so they can enter the expected set only
  // through HOSTED_COMMANDS; equality with the keys means no other source adds a command.
  EXPECT_EQ(keys, all);
  // Commands of the same modules that neither capability allows; each must stay absent.
  for (const char* refused :
       {"plugin:dialog|message", "plugin:dialog|open", "plugin:opener|open_path",
        "plugin:opener|reveal_item_in_dir", "plugin:updater|check", "plugin:window-state|filename",
        "plugin:deep-link|get_current", "plugin:window|set_title", "plugin:app|exit",
        "plugin:webview|print"}) {
    EXPECT_FALSE(ctx().resolved_commands.contains(refused)) << refused;
  }
}

TEST_F(Resolved, TheOneScopeAllowsHttpAndHttpsUrls) {
  ASSERT_EQ(ctx().command_scopes.size(), 1u);
  auto it = ctx().command_scopes.find(1);
  ASSERT_NE(it, ctx().command_scopes.end());
  // ElementsAre checks order, so the https entry must come before the http one.
  EXPECT_THAT(it->second.allow,
              ElementsAre(ScopeValue::map({{"url", ScopeValue::text("https://**")}}),
                          ScopeValue::map({{"url", ScopeValue::text("http://**")}})));
  EXPECT_TRUE(it->second.deny.empty());
}

}  // namespace
}  // namespace velto
