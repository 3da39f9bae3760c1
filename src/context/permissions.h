// The permission manifest (every module's permissions and permission sets) and the command grants
// resolved from the capabilities in force, with their scopes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/glob.h"
#include "base/result.h"
#include "base/url_pattern.h"
#include "context/settings.h"

namespace velto {

// A scope entry: null, boolean, number (integer or floating point), text, list, or a map ordered
// by key.
struct ScopeValue {
  enum class Kind { Null, Bool, Number, Text, List, Map };
  using Number = std::variant<int64_t, double>;
  using List = std::vector<ScopeValue>;
  using Map = std::map<std::string, ScopeValue, std::less<>>;

  std::variant<std::monostate, bool, Number, std::string, List, Map> value;

  static ScopeValue null() { return {}; }
  static ScopeValue boolean(bool b) { return ScopeValue{b}; }
  static ScopeValue integer(int64_t n) { return ScopeValue{Number{n}}; }
  static ScopeValue floating(double n) { return ScopeValue{Number{n}}; }
  static ScopeValue text(std::string s) { return ScopeValue{std::move(s)}; }
  static ScopeValue list(List items) { return ScopeValue{std::move(items)}; }
  static ScopeValue map(Map members) { return ScopeValue{std::move(members)}; }

  Kind kind() const { return static_cast<Kind>(value.index()); }
  // The text, when this is a text.
  const std::string* as_text() const { return std::get_if<std::string>(&value); }
  // The member `key` of a map, when this is a map that has it.
  const ScopeValue* member(std::string_view key) const;

  bool operator==(const ScopeValue&) const = default;
};

// One permission: the commands it allows or denies and its scope.
struct PermissionEntry {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<std::vector<ScopeValue>> scope_allow;
  std::optional<std::vector<ScopeValue>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<uint64_t> version;
};

// A named list of permissions; members keep their stored order.
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

// The permissions of one module (a module of the shell core, a component, or the application).
struct PermissionTable {
  std::optional<PermissionSet> default_set;
  std::map<std::string, PermissionEntry, std::less<>> permissions;    // by identifier
  std::map<std::string, PermissionSet, std::less<>> permission_sets;  // named sets besides default
  std::optional<nlohmann::json> global_scope_schema;
};

// Module key → table, in byte order of the key: "__app-acl__", "core", "core:app", ..., "dialog".
using PermissionManifest = std::map<std::string, PermissionTable, std::less<>>;

// The three lookups of the manifest. A reference names a permission or set outside its table as
// module key, ":" and identifier ("core:window:default"); it splits at its last colon.
const PermissionTable* find_permission_table(const PermissionManifest& manifest,
                                             std::string_view module_key);
const PermissionEntry* find_permission_entry(const PermissionManifest& manifest,
                                             std::string_view module_key,
                                             std::string_view identifier);
const PermissionSet* find_default_set(const PermissionManifest& manifest,
                                      std::string_view module_key);
// A set named by reference: the table's default set for "<module>:default", else a named set.
const PermissionSet* find_permission_set(const PermissionManifest& manifest,
                                         std::string_view reference);

// One grant of a command: which windows, which pages, which scope.
struct CommandGrant {
  enum class Context { Local, Remote };
  std::optional<uint64_t> scope;
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
  Context context = Context::Local;
  std::optional<UrlPattern> remote_pattern;  // Remote only
  std::string remote_origin;                 // Remote only: the pattern's source text
};

// Command key → its grants: local grants first, the remote grant last.
using ResolvedCommandTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// The scope that goes with a grant.
struct CommandScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

// The remote context of a grant: the compiled pattern of the hosted origin and its text.
struct RemoteOrigin {
  UrlPattern pattern;
  std::string origin;  // "https://" + the application host
};

// Compiles "https://" + settings.app_host as a URL pattern: https on exactly that host and port
// (the default port when the host names none), any path, query and fragment.
Result<RemoteOrigin> parse_remote_origin_pattern(const Settings& settings);

}  // namespace velto
