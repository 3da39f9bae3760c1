#include "context/app_context.h"

#include "context/context_data.h"

namespace velto {
namespace {

std::vector<std::string> to_strings(context_data::Names names) {
  return std::vector<std::string>(names.begin(), names.end());
}

// A null list function means the entry names no scope, kept as none rather than as an empty list;
// otherwise the function is called to build the values.
std::optional<std::vector<ScopeValue>> scope_list(context_data::ScopeList list) {
  if (list == nullptr) return std::nullopt;
  return list();
}

PermissionTable build_table(const context_data::TableRow& row) {
  PermissionTable table;
  if (row.has_default_set) {
    table.default_set = PermissionSet{"default", std::string(row.default_set_description),
                                      to_strings(row.default_set_members)};
  }
  // With insert_or_assign, a later entry with the same identifier replaces an earlier one in the
  // table.
  for (const auto& e : row.entries) {
    PermissionEntry entry;
    entry.identifier = e.identifier;
    if (e.description) entry.description = std::string(*e.description);
    entry.commands_allow = to_strings(e.commands_allow);
    entry.commands_deny = to_strings(e.commands_deny);
    entry.scope_allow = scope_list(e.scope_allow);
    entry.scope_deny = scope_list(e.scope_deny);
    // The key is a copy so that the stored entry keeps its own identifier; moving entry.identifier
    // out as the key would leave it empty.
    std::string id = entry.identifier;
    table.permissions.insert_or_assign(std::move(id), std::move(entry));
  }
  return table;
}

// Stops at the first pattern that does not compile, and the error quotes that pattern before the
// glob's own reason.
Result<std::vector<Glob>> compile_globs(context_data::Names patterns) {
  std::vector<Glob> out;
  out.reserve(patterns.size());
  for (std::string_view p : patterns) {
    Result<Glob> glob = Glob::compile(p);
    if (!glob) return err("window pattern \"" + std::string(p) + "\": " + glob.error().text());
    out.push_back(std::move(*glob));
  }
  return out;
}

Result<CommandGrant> build_grant(const context_data::GrantRow& row, const Settings& settings) {
  CommandGrant grant;
  grant.scope = row.scope;
  Result<std::vector<Glob>> windows = compile_globs(row.windows);
  if (!windows) return windows.error();
  grant.windows = std::move(*windows);
  Result<std::vector<Glob>> webviews = compile_globs(row.webviews);
  if (!webviews) return webviews.error();
  grant.webviews = std::move(*webviews);
  // Each remote grant parses the origin pattern again from the settings, so an app host that is
  // not a valid origin fails the whole context build, even if only one grant is remote.
  if (row.remote) {
    // Every remote grant holds a pattern of its own.
    Result<RemoteOrigin> origin = parse_remote_origin_pattern(settings);
    if (!origin) return origin.error();
    grant.context = CommandGrant::Context::Remote;
    grant.remote_pattern = std::move(origin->pattern);
    grant.remote_origin = std::move(origin->origin);
  }
  return grant;
}

}  // namespace

const ScopeValue* ScopeValue::member(std::string_view key) const {
  const Map* map = std::get_if<Map>(&value);
  if (map == nullptr) return nullptr;
  auto it = map->find(key);
  return it == map->end() ? nullptr : &it->second;
}

const PermissionTable* find_permission_table(const PermissionManifest& manifest,
                                             std::string_view module_key) {
  auto it = manifest.find(module_key);
  return it == manifest.end() ? nullptr : &it->second;
}

const PermissionEntry* find_permission_entry(const PermissionManifest& manifest,
                                             std::string_view module_key,
                                             std::string_view identifier) {
  const PermissionTable* table = find_permission_table(manifest, module_key);
  if (table == nullptr) return nullptr;
  auto it = table->permissions.find(identifier);
  return it == table->permissions.end() ? nullptr : &it->second;
}

const PermissionSet* find_default_set(const PermissionManifest& manifest,
                                      std::string_view module_key) {
  const PermissionTable* table = find_permission_table(manifest, module_key);
  if (table == nullptr || !table->default_set) return nullptr;
  return &*table->default_set;
}

const PermissionSet* find_permission_set(const PermissionManifest& manifest,
                                         std::string_view reference) {
  // Splits at the last colon, so "a:b:default" gives module key "a:b" and identifier "default".
  // That goes to the table's default set rather than permission_sets. A reference with no colon
  // finds nothing.
  size_t colon = reference.rfind(':');
  if (colon == std::string_view::npos) return nullptr;
  std::string_view module_key = reference.substr(0, colon);
  std::string_view identifier = reference.substr(colon + 1);
  if (identifier == "default") return find_default_set(manifest, module_key);
  const PermissionTable* table = find_permission_table(manifest, module_key);
  if (table == nullptr) return nullptr;
  auto it = table->permission_sets.find(identifier);
  return it == table->permission_sets.end() ? nullptr : &it->second;
}

Result<RemoteOrigin> parse_remote_origin_pattern(const Settings& settings) {
  // For example, app_host "app.example.com:443" compiles with port "" because 443 is https's
  // default. "app.example.com/" compiles to pathname "*" and is accepted. "app.example.com/x"
  // compiles to pathname "/x" and is refused below.
  std::string origin = "https://" + settings.app_host;
  Result<UrlPattern> pattern = UrlPattern::compile(origin);
  if (!pattern) {
    return err("the application origin \"" + origin +
               "\" is not a valid URL pattern: " + pattern.error().text());
  }
  // An origin names no path: "https://" + host, with a port only when it is not the default.
  if (pattern->pathname() != "*") {
    return err("the application origin \"" + origin + "\" names a path");
  }
  return RemoteOrigin{std::move(*pattern), std::move(origin)};
}

Result<AppContext> build_app_context(WebAssets assets, const Settings& settings) {
  AppContext context;
  context.config = context_data::app_config(settings);
  context.assets = std::move(assets);

  const auto& p = context_data::PACKAGE;
  const std::string_view version_text = context_data::app_version();
  Result<SemVer> version = SemVer::parse(version_text);
  if (!version) {
    return err("the package version \"" + std::string(version_text) +
               "\" does not parse: " + version.error().text());
  }
  context.package = PackageInfo{std::string(p.name), std::move(*version), std::string(p.authors),
                                std::string(p.description), std::string(p.package_name)};

  // A later row with the same key replaces an earlier one, because insert_or_assign overwrites.
  for (const auto& row : context_data::PERMISSION_TABLES) {
    context.permission_manifest.insert_or_assign(std::string(row.key), build_table(row));
  }

  for (const auto& row : context_data::RESOLVED_COMMANDS) {
    std::vector<CommandGrant> grants;
    grants.reserve(row.grants.size());
    for (const auto& g : row.grants) {
      Result<CommandGrant> grant = build_grant(g, settings);
      if (!grant) return grant.error();
      grants.push_back(std::move(*grant));
    }
    // The end hint costs nothing when rows come in ascending key order. For a duplicate key,
    // emplace keeps the first row's grants and drops the later ones.
    context.resolved_commands.emplace_hint(context.resolved_commands.end(), std::string(row.key),
                                           std::move(grants));
  }
  for (const auto& row : context_data::COMMAND_SCOPES) {
    CommandScope scope;
    // A null function leaves that side of the scope at its default value.
    if (row.allow != nullptr) scope.allow = row.allow();
    if (row.deny != nullptr) scope.deny = row.deny();
    context.command_scopes.insert_or_assign(row.id, std::move(scope));
  }

  context.default_window_icon = context_data::WINDOW_ICON;
  context.page_api_scripts.assign(context_data::PAGE_API_SCRIPTS.begin(),
                                  context_data::PAGE_API_SCRIPTS.end());
  // The copy is the same settings the remote grants were built from, so later readers see exactly
  // those values.
  context.settings = settings;
  return context;
}

// Takes the settings from build_settings, then builds as above.
Result<AppContext> make_app_context(WebAssets assets) {
  return build_app_context(std::move(assets), build_settings());
}

}  // namespace velto
