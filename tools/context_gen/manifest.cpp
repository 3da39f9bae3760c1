/*
 * Loads the configuration folder into a Model: app.json, the permission tables under permissions/,
 * and the capabilities that app.json names. Tables are read first and their default sets checked,
 * since capabilities resolve references into them. Each capability then turns its permission
 * references into grants keyed by command_key, adding one Grant per kind of page it allows. Scopes
 * given in a capability are numbered in the order met and stored in model.scopes; grants name them
 * by that number. Every problem is raised as a ConfigError naming the file.
 */
#include "context_gen/manifest.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string_view>

#include "base/file.h"

namespace velto::gen {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// JSON syntax errors keep the library's message, prefixed with the path.
json read_json(const fs::path& path) {
  const std::string text = read_file(path);
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    throw ConfigError(path.string() + ": " + e.what());
  }
}

// Every key of `object` must be one of `allowed`: a misspelt key fails the build instead of
// being ignored.
void expect_keys(const json& object, std::initializer_list<std::string_view> allowed,
                 const std::string& where) {
  if (!object.is_object()) throw ConfigError(where + ": expected an object");
  for (const auto& [key, value] : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      throw ConfigError(where + ": unknown key \"" + key + "\"");
    }
  }
}

// Makes no object check; callers run expect_keys on the object first, which does.
const json& member(const json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end()) throw ConfigError(where + ": missing \"" + key + "\"");
  return *it;
}

std::string text(const json& value, const std::string& where) {
  if (!value.is_string()) throw ConfigError(where + ": expected a text");
  return value.get<std::string>();
}

// Each item must be a text; an empty list is allowed.
std::vector<std::string> texts(const json& value, const std::string& where) {
  if (!value.is_array()) throw ConfigError(where + ": expected a list of texts");
  std::vector<std::string> out;
  for (const auto& item : value) out.push_back(text(item, where));
  return out;
}

// Example: with '-', "allow-read-file" passes while "Allow-x" and "1x" fail; separators may repeat
// or end the name.
bool is_name(std::string_view s, char separator) {
  if (s.empty() || s.front() < 'a' || s.front() > 'z') return false;
  return std::all_of(s.begin(), s.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == separator;
  });
}

// The scope list under `key`, when the document has one.
std::optional<json> scope_list(const json& doc, const char* key, const std::string& where) {
  auto it = doc.find(key);
  // Absence and an empty list differ: a missing key gives nullopt, while "[]" gives an empty list.
  if (it == doc.end()) return std::nullopt;
  if (!it->is_array()) throw ConfigError(where + ": a scope is a list of values");
  return *it;
}

// Only "identifier" is required; lists left out stay empty.
Entry read_entry(const json& doc, const std::string& where) {
  expect_keys(
      doc,
      {"identifier", "description", "commandsAllow", "commandsDeny", "scopeAllow", "scopeDeny"},
      where);
  Entry e;
  e.identifier = text(member(doc, "identifier", where), where);
  if (auto it = doc.find("description"); it != doc.end()) e.description = text(*it, where);
  if (auto it = doc.find("commandsAllow"); it != doc.end()) e.commands_allow = texts(*it, where);
  if (auto it = doc.find("commandsDeny"); it != doc.end()) e.commands_deny = texts(*it, where);
  e.scope_allow = scope_list(doc, "scopeAllow", where);
  e.scope_deny = scope_list(doc, "scopeDeny", where);
  return e;
}

void add_entry(Table& table, Entry entry, const std::string& where) {
  if (!is_name(entry.identifier, '-')) {
    throw ConfigError(where + ": bad permission identifier \"" + entry.identifier + "\"");
  }
  std::string id = entry.identifier;
  // The identifier is copied before the entry is moved into the map, so the message can still name
  // it.
  if (!table.entries.emplace(id, std::move(entry)).second) {
    throw ConfigError(where + ": permission \"" + id + "\" is defined twice");
  }
}

// A permission table: for each command an "allow-" and a "deny-" entry; an alias gives another
// pair of entries for an existing command; "entries" adds entries written out whole.
Table read_table(const fs::path& path) {
  const std::string where = path.filename().string();
  json doc = read_json(path);
  expect_keys(doc, {"key", "commands", "aliases", "entries", "defaultSet"}, where);
  Table t;
  t.key = text(member(doc, "key", where), where);
  // '|' is refused because command_key joins module and command with it.
  if (t.key.empty() || t.key.find('|') != std::string::npos) {
    throw ConfigError(where + ": bad module key \"" + t.key + "\"");
  }
  if (auto it = doc.find("commands"); it != doc.end()) t.commands = texts(*it, where);

  // Example: command "read_file" gives "allow-read-file", allowing it, and "deny-read-file",
  // denying it; an "entries" item with either id then fails as defined twice.
  auto add_pair = [&](const std::string& name, const std::string& command) {
    Entry allow;
    allow.identifier = "allow-" + name;
    allow.commands_allow = {command};
    add_entry(t, std::move(allow), where);
    Entry deny;
    deny.identifier = "deny-" + name;
    deny.commands_deny = {command};
    add_entry(t, std::move(deny), where);
  };
  for (const auto& c : t.commands) {
    if (!is_name(c, '_')) throw ConfigError(where + ": bad command name \"" + c + "\"");
    add_pair(permission_name(c), c);
  }
  if (auto it = doc.find("aliases"); it != doc.end()) {
    if (!it->is_object()) throw ConfigError(where + ": \"aliases\" maps a name to a command");
    // Alias names are used as given, not passed through permission_name, and must still pass the
    // '-' name check in add_entry.
    for (const auto& [alias, command] : it->items()) {
      std::string c = text(command, where);
      if (std::find(t.commands.begin(), t.commands.end(), c) == t.commands.end()) {
        throw ConfigError(where + ": alias \"" + alias + "\" names an unknown command");
      }
      add_pair(alias, c);
    }
  }
  if (auto it = doc.find("entries"); it != doc.end()) {
    if (!it->is_array()) throw ConfigError(where + ": \"entries\" is a list");
    for (const auto& e : *it) add_entry(t, read_entry(e, where), where);
  }
  if (auto it = doc.find("defaultSet"); it != doc.end()) {
    expect_keys(*it, {"description", "members"}, where + " defaultSet");
    DefaultSet set;
    if (auto d = it->find("description"); d != it->end()) set.description = text(*d, where);
    // "members" is required and "description" optional, both reported under the table's file name.
    set.members = texts(member(*it, "members", where), where);
    t.default_set = std::move(set);
  }
  return t;
}

std::pair<std::string, std::string> split_reference(const std::string& reference,
                                                    const std::string& own_module) {
  // The last colon splits, so "core:window:default" gives module "core:window" and id "default"; a
  // reference without a colon belongs to `own_module`.
  auto colon = reference.rfind(':');
  if (colon == std::string::npos) return {own_module, reference};
  return {reference.substr(0, colon), reference.substr(colon + 1)};
}

struct Resolved {
  std::string module;
  // Points into model.tables, so it stays valid only while the tables are not changed.
  const Entry* entry;
};

// A reference stands for an entry, or for the members of a set, each resolved in turn.
void resolve(const Model& model, const std::string& module, const std::string& id, int depth,
             const std::string& where, std::vector<Resolved>& out) {
  // Sets may name other sets; nesting deeper than 16 levels is reported as a loop.
  if (depth > 16) throw ConfigError(where + ": permission sets refer to each other in a loop");
  auto table = model.tables.find(module);
  if (table == model.tables.end()) {
    throw ConfigError(where + ": unknown permission table \"" + module + "\"");
  }
  const Table& t = table->second;
  // An entry wins over the set: only when no entry is named "default" does the id reach the
  // default set, whose members are resolved relative to this table.
  if (auto e = t.entries.find(id); e != t.entries.end()) {
    out.push_back({module, &e->second});
    return;
  }
  if (id == "default" && t.default_set) {
    for (const auto& m : t.default_set->members) {
      auto [mod, mid] = split_reference(m, module);
      resolve(model, mod, mid, depth + 1, where, out);
    }
    return;
  }
  throw ConfigError(where + ": \"" + module + "\" has no permission or set \"" + id + "\"");
}

// Every default-set member is resolved once at load, so a broken reference fails even if no
// capability uses the set; the resolved entries are discarded.
void check_tables(const Model& model) {
  for (const auto& [key, t] : model.tables) {
    if (!t.default_set) continue;
    for (const auto& m : t.default_set->members) {
      auto [mod, mid] = split_reference(m, key);
      std::vector<Resolved> ignored;
      resolve(model, mod, mid, 0, "default set of \"" + key + "\"", ignored);
    }
    if (key == "core" && !t.commands.empty()) {
      throw ConfigError("the table \"core\" names modules' sets, not commands");
    }
  }
}

// `key` is the command_key; `scope` is the id of the capability's Scope, empty for a plain string
// reference.
struct CapabilityGrant {
  std::string key;
  std::optional<uint64_t> scope;
};

void resolve_capability(Model& model, const std::string& name, const fs::path& path) {
  const std::string where = path.filename().string();
  json doc = read_json(path);
  expect_keys(doc, {"identifier", "description", "windows", "webviews", "pages", "permissions"},
              where);
  // The identifier must equal the file's base name, which is the name listed in app.json.
  if (text(member(doc, "identifier", where), where) != name) {
    throw ConfigError(where + ": identifier differs from the file name");
  }
  std::vector<std::string> windows = texts(member(doc, "windows", where), where);
  std::vector<std::string> webviews;
  if (auto it = doc.find("webviews"); it != doc.end()) webviews = texts(*it, where);
  // "windows" must be present but may be empty when "webviews" names at least one.
  if (windows.empty() && webviews.empty()) throw ConfigError(where + ": names no window");
  std::vector<std::string> pages = texts(member(doc, "pages", where), where);
  bool local = false;
  bool remote = false;
  for (const auto& p : pages) {
    if (p == "local") {
      local = true;
    } else if (p == "hosted-app") {
      remote = true;
    } else {
      throw ConfigError(where + ": unknown kind of page \"" + p + "\"");
    }
  }
  if (!local && !remote) throw ConfigError(where + ": names no page");

  std::vector<CapabilityGrant> grants;
  const json& permissions = member(doc, "permissions", where);
  if (!permissions.is_array()) throw ConfigError(where + ": \"permissions\" is a list");
  for (const auto& p : permissions) {
    std::string reference;
    std::optional<uint64_t> scope;
    if (p.is_string()) {
      reference = p.get<std::string>();
    } else {
      expect_keys(p, {"identifier", "allow", "deny"}, where);
      reference = text(member(p, "identifier", where), where);
      Scope s;
      // Ids start at 1 and grow by one across all capabilities, in the order load_model reads
      // them; each object reference gets a new Scope even when its lists match another's.
      s.id = model.scopes.size() + 1;
      if (auto list = scope_list(p, "allow", where)) s.allow = std::move(*list);
      if (auto list = scope_list(p, "deny", where)) s.deny = std::move(*list);
      scope = s.id;
      model.scopes.push_back(std::move(s));
    }
    // A reference without a module names the application's own table.
    auto [module, id] = split_reference(reference, APP_MODULE_KEY);
    std::vector<Resolved> entries;
    resolve(model, module, id, 0, where + " \"" + reference + "\"", entries);
    for (const auto& r : entries) {
      const Entry& e = *r.entry;
      // Nothing in this configuration needs a capability to deny a command or to grant an
      // entry's own scope; both are refused rather than given a meaning here.
      if (!e.commands_deny.empty()) {
        throw ConfigError(where + ": grants the deny entry \"" + r.module + ":" + e.identifier +
                          "\"");
      }
      if (e.scope_allow || e.scope_deny) {
        throw ConfigError(where + ": grants \"" + r.module + ":" + e.identifier +
                          "\", whose own scope has no meaning in a capability");
      }
      for (const auto& c : e.commands_allow) {
        std::string key = command_key(r.module, c);
        auto same = std::find_if(grants.begin(), grants.end(),
                                 [&](const CapabilityGrant& g) { return g.key == key; });
        // One command reached through two references needs equal scopes: two string references
        // agree, while two object references differ, because each has its own id.
        if (same == grants.end()) {
          grants.push_back({key, scope});
        } else if (same->scope != scope) {
          throw ConfigError(where + ": grants " + key + " twice with different scopes");
        }
      }
    }
  }

  // A capability for both kinds of page gives each command two grants, one local and one remote,
  // with the same windows and scope.
  for (const auto& g : grants) {
    auto& list = model.commands[g.key];
    if (local) list.push_back(Grant{false, g.scope, windows, webviews});
    if (remote) list.push_back(Grant{true, g.scope, windows, webviews});
  }
}

}  // namespace

std::string permission_name(const std::string& command) {
  std::string out = command;
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

std::string command_key(const std::string& module_key, const std::string& command) {
  // Example: module "core:window" and command "set_title" give "plugin:window|set_title"; a
  // command of the application's own table stays bare.
  if (module_key == APP_MODULE_KEY) return command;
  std::string module = module_key.starts_with("core:") ? module_key.substr(5) : module_key;
  return "plugin:" + module + "|" + command;
}

std::string read_file(const fs::path& path) {
  // Each input file is capped at 64 MiB.
  constexpr size_t MAX_INPUT_BYTES = 64 * 1024 * 1024;
  auto text = read_regular_file(path, MAX_INPUT_BYTES, FileLinks::Follow);
  if (!text) throw ConfigError(path.string() + ": cannot be read (" + text.error().text() + ")");
  return std::move(*text);
}

Model load_model(const fs::path& config_dir) {
  Model model;
  model.app = read_app_json(read_json(config_dir / "app.json"));

  std::vector<fs::path> files;
  for (const auto& f : fs::directory_iterator(config_dir / "permissions")) {
    // Only *.json files directly in permissions/ are tables; sorting fixes the reading order, so
    // which file is reported as a duplicate does not depend on the directory listing.
    if (f.is_regular_file() && f.path().extension() == ".json") files.push_back(f.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    Table t = read_table(f);
    std::string key = t.key;
    if (!model.tables.emplace(key, std::move(t)).second) {
      throw ConfigError(f.filename().string() + ": table \"" + key + "\" is defined twice");
    }
  }
  if (!model.tables.contains(APP_MODULE_KEY)) {
    throw ConfigError("the application's own permission table is missing");
  }
  // Runs after every table is in, as sets refer across tables.
  check_tables(model);

  for (const auto& name : model.app.config.capabilities) {
    if (!is_name(name, '-')) throw ConfigError("app.json: bad capability name \"" + name + "\"");
    // Capabilities are read in app.json order, which fixes the scope numbering.
    resolve_capability(model, name, config_dir / "capabilities" / (name + ".json"));
  }
  // A key's local grants come first, its remote grants last; otherwise capability order.
  for (auto& [key, grants] : model.commands) {
    std::stable_partition(grants.begin(), grants.end(), [](const Grant& g) { return !g.remote; });
  }
  return model;
}

}  // namespace velto::gen
