#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "context_fixture.h"

namespace velto {
namespace {

using testing::ContextTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using Manifest = ContextTest;

std::string kebab(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

std::set<std::string> commands_of(const PermissionTable& table) {
  std::set<std::string> out;
  for (const auto& [id, e] : table.permissions) {
    out.insert(e.commands_allow.begin(), e.commands_allow.end());
    out.insert(e.commands_deny.begin(), e.commands_deny.end());
  }
  return out;
}

ScopeValue url_map(const char* url) {
  return ScopeValue::map({{"url", ScopeValue::text(url)}});
}

TEST_F(Manifest, HoldsSeventeenTablesInByteOrderOfTheKey) {
  std::vector<std::string> keys;
  for (const auto& [key, table] : ctx().permission_manifest) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("__app-acl__", "core", "core:app", "core:event", "core:image",
                                "core:menu", "core:path", "core:resources", "core:tray",
                                "core:webview", "core:window", "deep-link", "dialog",
                                "notification", "opener", "updater", "window-state"));
}

// The commands a table names, in the byte order of their "allow-" identifiers, each once.
std::vector<std::string> commands_in_order(const PermissionTable& table) {
  std::vector<std::string> out;
  for (const auto& [id, e] : table.permissions) {
    for (const std::string& c : e.commands_allow) {
      if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
  }
  return out;
}

// Every table but the application's: its commands and its default set, member by member.
TEST_F(Manifest, EveryTableHasItsCommandsAndItsDefaultSetInOrder) {
  struct Row {
    const char* key;
    std::vector<std::string> commands;
    std::vector<std::string> default_members;
  };
  const Row rows[] = {
      {"core",
       {},
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
        "fetch_data_store_identifiers", "identifier", "name", "register_listener",
        "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
        "supports_multiple_windows", "ulmora_version", "version"},
       {"allow-version", "allow-name", "allow-ulmora-version", "allow-identifier",
        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
        "allow-supports-multiple-windows"}},
      {"core:event",
       testing::FULLY_ALLOWED_CORE_COMMANDS.at("event"),
       {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       testing::FULLY_ALLOWED_CORE_COMMANDS.at("image"),
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       testing::FULLY_ALLOWED_CORE_COMMANDS.at("menu"),
       {"allow-new",
        "allow-append",
        "allow-prepend",
        "allow-insert",
        "allow-remove",
        "allow-remove-at",
        "allow-items",
        "allow-get",
        "allow-popup",
        "allow-create-default",
        "allow-set-as-app-menu",
        "allow-set-as-window-menu",
        "allow-text",
        "allow-set-text",
        "allow-is-enabled",
        "allow-set-enabled",
        "allow-set-accelerator",
        "allow-set-as-windows-menu-for-nsapp",
        "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked",
        "allow-set-checked",
        "allow-set-icon"}},
      {"core:path",
       testing::FULLY_ALLOWED_CORE_COMMANDS.at("path"),
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", testing::FULLY_ALLOWED_CORE_COMMANDS.at("resources"), {"allow-close"}},
      {"core:tray",
       testing::FULLY_ALLOWED_CORE_COMMANDS.at("tray"),
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-icon-with-as-template",
        "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
        "set_webview_background_color", "set_webview_focus", "set_webview_position",
        "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_position",
        "webview_show", "webview_size"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window",
       {"activity_name",
        "available_monitors",
        "center",
        "close",
        "create",
        "current_monitor",
        "cursor_position",
        "destroy",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "request_user_attention",
        "scale_factor",
        "scene_identifier",
        "set_always_on_bottom",
        "set_always_on_top",
        "set_background_color",
        "set_badge_count",
        "set_badge_label",
        "set_closable",
        "set_content_protected",
        "set_cursor_grab",
        "set_cursor_icon",
        "set_cursor_position",
        "set_cursor_visible",
        "set_decorations",
        "set_effects",
        "set_enabled",
        "set_focus",
        "set_focusable",
        "set_fullscreen",
        "set_fullscreen_on_monitor",
        "set_icon",
        "set_ignore_cursor_events",
        "set_max_size",
        "set_maximizable",
        "set_min_size",
        "set_minimizable",
        "set_overlay_icon",
        "set_position",
        "set_progress_bar",
        "set_resizable",
        "set_shadow",
        "set_simple_fullscreen",
        "set_size",
        "set_size_constraints",
        "set_skip_taskbar",
        "set_theme",
        "set_title",
        "set_title_bar_style",
        "set_visible_on_all_workspaces",
        "show",
        "start_dragging",
        "start_resize_dragging",
        "theme",
        "title",
        "toggle_maximize",
        "unmaximize",
        "unminimize"},
       {"allow-get-all-windows",    "allow-scale-factor",
        "allow-inner-position",     "allow-outer-position",
        "allow-inner-size",         "allow-outer-size",
        "allow-is-fullscreen",      "allow-is-minimized",
        "allow-is-maximized",       "allow-is-focused",
        "allow-is-decorated",       "allow-is-resizable",
        "allow-is-maximizable",     "allow-is-minimizable",
        "allow-is-closable",        "allow-is-visible",
        "allow-is-enabled",         "allow-title",
        "allow-current-monitor",    "allow-primary-monitor",
        "allow-monitor-from-point", "allow-available-monitors",
        "allow-cursor-position",    "allow-theme",
        "allow-is-always-on-top",   "allow-activity-name",
        "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
      {"deep-link",
       {"get_current", "is_registered", "register", "unregister"},
       {"allow-get-current"}},
      {"dialog", {"message", "open", "save"}, {"allow-message", "allow-save", "allow-open"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "remove_listener",
        "request_permission", "show"},
       {"allow-is-permission-granted", "allow-request-permission", "allow-notify",
        "allow-register-action-types", "allow-register-listener", "allow-remove-listener",
        "allow-cancel", "allow-get-pending", "allow-remove-active", "allow-get-active",
        "allow-check-permissions", "allow-show", "allow-batch", "allow-list-channels",
        "allow-delete-channel", "allow-create-channel", "allow-permission-state"}},
      {"opener",
       {"open_path", "open_url", "reveal_item_in_dir"},
       {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"updater",
       {"check", "download", "download_and_install", "install"},
       {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
      {"window-state",
       {"filename", "restore_state", "save_window_state"},
       {"allow-filename", "allow-restore-state", "allow-save-window-state"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    const PermissionTable* t = find_permission_table(ctx().permission_manifest, row.key);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(commands_in_order(*t), row.commands);
    EXPECT_EQ(commands_of(*t), std::set<std::string>(row.commands.begin(), row.commands.end()));
    ASSERT_TRUE(t->default_set.has_value());
    EXPECT_EQ(t->default_set->identifier, "default");
    EXPECT_EQ(t->default_set->description, "");
    EXPECT_EQ(t->default_set->members, row.default_members);
    EXPECT_TRUE(t->permission_sets.empty());
    EXPECT_FALSE(t->global_scope_schema.has_value());
  }
}

TEST_F(Manifest, ApplicationTableHasAnAllowAndADenyEntryPerCommandAndNoSets) {
  const PermissionTable* t = find_permission_table(ctx().permission_manifest, "__app-acl__");
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->default_set.has_value());
  EXPECT_TRUE(t->permission_sets.empty());
  std::vector<std::string> ids;
  for (const auto& [id, e] : t->permissions) ids.push_back(id);
  EXPECT_THAT(
      ids,
      ElementsAre("allow-apple-sign-in", "allow-auth-web-session", "allow-restart-to-update",
                  "allow-set-badge-count", "allow-set-window-title",
                  "allow-take-pending-deep-links", "allow-update-state", "deny-apple-sign-in",
                  "deny-auth-web-session", "deny-restart-to-update", "deny-set-badge-count",
                  "deny-set-window-title", "deny-take-pending-deep-links", "deny-update-state"));
  const PermissionEntry* e = find_permission_entry(ctx().permission_manifest, "__app-acl__",
                                                   "deny-take-pending-deep-links");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->commands_allow.empty());
  EXPECT_THAT(e->commands_deny, ElementsAre("take_pending_deep_links"));
}

// Every command has exactly its "allow-" and "deny-" entry; the dialog's two aliases and the
// opener's "allow-default-urls" are the only other entries; no entry carries optional fields
// but that one scope.
TEST_F(Manifest, EntriesFollowTheRuleWithTheTwoExceptions) {
  size_t others = 0;
  for (const auto& [key, table] : ctx().permission_manifest) {
    SCOPED_TRACE(key);
    std::set<std::string> by_rule;
    for (const std::string& c : commands_of(table)) {
      const PermissionEntry* allow =
          find_permission_entry(ctx().permission_manifest, key, "allow-" + kebab(c));
      const PermissionEntry* deny =
          find_permission_entry(ctx().permission_manifest, key, "deny-" + kebab(c));
      ASSERT_NE(allow, nullptr) << c;
      ASSERT_NE(deny, nullptr) << c;
      EXPECT_THAT(allow->commands_allow, ElementsAre(c));
      EXPECT_TRUE(allow->commands_deny.empty());
      EXPECT_THAT(deny->commands_deny, ElementsAre(c));
      EXPECT_TRUE(deny->commands_allow.empty());
      by_rule.insert({allow->identifier, deny->identifier});
    }
    for (const auto& [id, e] : table.permissions) {
      EXPECT_EQ(id, e.identifier);
      EXPECT_FALSE(e.description.has_value()) << id;
      EXPECT_FALSE(e.scope_deny.has_value()) << id;
      EXPECT_FALSE(e.platforms.has_value()) << id;
      EXPECT_FALSE(e.version.has_value()) << id;
      if (!(key == "opener" && id == "allow-default-urls")) {
        EXPECT_FALSE(e.scope_allow.has_value()) << id;
      }
      if (!by_rule.contains(id)) {
        ++others;
        bool dialog_alias = key == "dialog" && (id == "allow-ask" || id == "allow-confirm" ||
                                                id == "deny-ask" || id == "deny-confirm");
        EXPECT_TRUE(dialog_alias || (key == "opener" && id == "allow-default-urls")) << id;
      }
    }
  }
  EXPECT_EQ(others, 5u);
}

TEST_F(Manifest, TellingRows) {
  const auto& m = ctx().permission_manifest;
  const PermissionEntry* emit_to = find_permission_entry(m, "core:event", "allow-emit-to");
  ASSERT_NE(emit_to, nullptr);
  EXPECT_THAT(emit_to->commands_allow, ElementsAre("emit_to"));
  EXPECT_TRUE(emit_to->commands_deny.empty());

  const PermissionEntry* badge = find_permission_entry(m, "core:window", "deny-set-badge-count");
  ASSERT_NE(badge, nullptr);
  EXPECT_TRUE(badge->commands_allow.empty());
  EXPECT_THAT(badge->commands_deny, ElementsAre("set_badge_count"));

  for (const char* id : {"allow-ask", "allow-confirm", "allow-message"}) {
    const PermissionEntry* e = find_permission_entry(m, "dialog", id);
    ASSERT_NE(e, nullptr) << id;
    EXPECT_THAT(e->commands_allow, ElementsAre("message")) << id;
    EXPECT_TRUE(e->commands_deny.empty()) << id;
  }
  for (const char* id : {"deny-ask", "deny-confirm", "deny-message"}) {
    const PermissionEntry* e = find_permission_entry(m, "dialog", id);
    ASSERT_NE(e, nullptr) << id;
    EXPECT_THAT(e->commands_deny, ElementsAre("message")) << id;
  }

  const PermissionEntry* urls = find_permission_entry(m, "opener", "allow-default-urls");
  ASSERT_NE(urls, nullptr);
  EXPECT_TRUE(urls->commands_allow.empty());
  EXPECT_TRUE(urls->commands_deny.empty());
  ASSERT_TRUE(urls->scope_allow.has_value());
  EXPECT_THAT(*urls->scope_allow, ElementsAre(url_map("mailto:*"), url_map("tel:*"),
                                              url_map("http://*"), url_map("https://*")));
  EXPECT_EQ(find_permission_entry(m, "opener", "deny-default-urls"), nullptr);

  std::vector<std::string> event_ids;
  for (const auto& [id, e] : find_permission_table(m, "core:event")->permissions) {
    event_ids.push_back(id);
  }
  EXPECT_THAT(event_ids,
              ElementsAre("allow-emit", "allow-emit-to", "allow-listen", "allow-unlisten",
                          "deny-emit", "deny-emit-to", "deny-listen", "deny-unlisten"));
}

TEST_F(Manifest, DefaultSetsKeepTheirStoredOrder) {
  const auto& m = ctx().permission_manifest;
  EXPECT_THAT(find_default_set(m, "core")->members,
              ElementsAre("core:path:default", "core:event:default", "core:window:default",
                          "core:webview:default", "core:app:default", "core:image:default",
                          "core:resources:default", "core:menu:default", "core:tray:default"));
  const auto& path = find_default_set(m, "core:path")->members;
  ASSERT_GE(path.size(), 2u);
  EXPECT_EQ(path[0], "allow-resolve-directory");
  EXPECT_EQ(path[1], "allow-resolve");
  EXPECT_THAT(find_default_set(m, "core:event")->members,
              ElementsAre("allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"));
  EXPECT_THAT(find_default_set(m, "dialog")->members,
              ElementsAre("allow-message", "allow-save", "allow-open"));
  EXPECT_THAT(find_default_set(m, "opener")->members,
              ElementsAre("allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"));
  EXPECT_THAT(find_default_set(m, "deep-link")->members, ElementsAre("allow-get-current"));
  const auto& window = find_default_set(m, "core:window")->members;
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  EXPECT_TRUE(std::none_of(window.begin(), window.end(),
                           [](const std::string& id) { return id.starts_with("allow-set-"); }));
}

// Every default-set member names an entry of its own table or another table's default set.
TEST_F(Manifest, DefaultSetMembersResolve) {
  const auto& m = ctx().permission_manifest;
  for (const auto& [key, table] : m) {
    if (!table.default_set) continue;
    for (const std::string& member : table.default_set->members) {
      if (member.find(':') != std::string::npos) {
        EXPECT_NE(find_permission_set(m, member), nullptr) << key << " " << member;
      } else {
        EXPECT_NE(find_permission_entry(m, key, member), nullptr) << key << " " << member;
      }
    }
  }
}

TEST_F(Manifest, LookupsSplitAReferenceAtItsLastColon) {
  const auto& m = ctx().permission_manifest;
  const PermissionSet* window = find_permission_set(m, "core:window:default");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->members.size(), 28u);
  EXPECT_EQ(find_permission_set(m, "dialog:default"), find_default_set(m, "dialog"));
  EXPECT_EQ(find_permission_set(m, "core:window:other"), nullptr);
  EXPECT_EQ(find_permission_set(m, "core:nothing:default"), nullptr);
  EXPECT_EQ(find_permission_set(m, "default"), nullptr);
  EXPECT_EQ(find_default_set(m, "__app-acl__"), nullptr);
  EXPECT_EQ(find_permission_table(m, "window"), nullptr);
  // The same identifier in different tables names different permissions.
  const PermissionEntry* resources = find_permission_entry(m, "core:resources", "allow-close");
  const PermissionEntry* window_close = find_permission_entry(m, "core:window", "allow-close");
  ASSERT_NE(resources, nullptr);
  ASSERT_NE(window_close, nullptr);
  EXPECT_NE(resources, window_close);
  EXPECT_NE(find_permission_entry(m, "core:window", "allow-set-badge-count"),
            find_permission_entry(m, "__app-acl__", "allow-set-badge-count"));
}

TEST_F(Manifest, DefaultSetCoverage) {
  // Commands of a table that its default set (through "allow-" entries) leaves out.
  auto uncovered = [&](const char* key) {
    const auto& m = ctx().permission_manifest;
    std::set<std::string> covered;
    for (const std::string& id : find_default_set(m, key)->members) {
      const PermissionEntry* e = find_permission_entry(m, key, id);
      if (e != nullptr) covered.insert(e->commands_allow.begin(), e->commands_allow.end());
    }
    std::vector<std::string> out;
    for (const std::string& c : commands_of(*find_permission_table(m, key))) {
      if (!covered.contains(c)) out.push_back(c);
    }
    return out;
  };
  EXPECT_THAT(uncovered("core:app"),
              ElementsAre("app_hide", "app_show", "default_window_icon", "exit",
                          "fetch_data_store_identifiers", "remove_data_store", "set_app_theme",
                          "set_dock_visibility"));
  EXPECT_THAT(uncovered("opener"), ElementsAre("open_path"));
  EXPECT_THAT(uncovered("dialog"), ElementsAre());
  EXPECT_EQ(uncovered("core:webview").size(), 14u);
  EXPECT_EQ(uncovered("core:window").size(), 51u);
  EXPECT_THAT(uncovered("deep-link"), ElementsAre("is_registered", "register", "unregister"));
  for (const char* full : {"core:event", "core:image", "core:menu", "core:path", "core:resources",
                           "core:tray", "notification", "updater", "window-state"}) {
    EXPECT_THAT(uncovered(full), ElementsAreArray(std::vector<std::string>{})) << full;
  }
}

}  // namespace
}  // namespace velto
