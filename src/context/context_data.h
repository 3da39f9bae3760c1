// The tables that the build generates from config/ and dist/ (tools/context_gen): read-only data
// from which build_app_context assembles the context without reading or parsing anything.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "context/app_context.h"

namespace velto::context_data {

using Names = std::span<const std::string_view>;
using ScopeList = std::vector<ScopeValue> (*)();

struct EntryRow {
  std::string_view identifier;
  std::optional<std::string_view> description;
  Names commands_allow;
  Names commands_deny;
  ScopeList scope_allow = nullptr;  // null when absent
  ScopeList scope_deny = nullptr;
};

struct TableRow {
  std::string_view key;
  bool has_default_set = false;
  std::string_view default_set_description;
  Names default_set_members;
  std::span<const EntryRow> entries;  // in byte order of the identifier
};

struct GrantRow {
  bool remote = false;
  std::optional<uint64_t> scope;
  Names windows;
  Names webviews;
};

struct CommandRow {
  std::string_view key;
  std::span<const GrantRow> grants;
};

struct ScopeRow {
  uint64_t id = 0;
  ScopeList allow = nullptr;
  ScopeList deny = nullptr;
};

struct PackageRow {
  std::string_view name;
  std::string_view version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// The permission tables, the application's own under "__app-acl__" among them.
extern const std::span<const TableRow> PERMISSION_TABLES;
// The grants of the capabilities in force, in byte order of the command key.
extern const std::span<const CommandRow> RESOLVED_COMMANDS;
extern const std::span<const ScopeRow> COMMAND_SCOPES;
extern const PackageRow PACKAGE;
// The application configuration; the components' settings take values from `settings`.
AppConfig app_config(const Settings& settings);
extern const std::array<uint8_t, WINDOW_ICON_BYTES> WINDOW_ICON;
// The page-API scripts found when the program was built, in their configured order.
extern const std::span<const std::string_view> PAGE_API_SCRIPTS;
// The web assets: (key, Brotli stream).
extern const std::span<const WebAssets::Entry> WEB_ASSETS;

}  // namespace velto::context_data
