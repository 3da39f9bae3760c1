// The application's configuration as the generator reads it from config/: the application
// description, the permission tables (with the allow/deny rule applied) and the capabilities
// resolved into command grants.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "context_gen/app_json.h"

namespace velto::gen {

// A configuration error; the generator reports it and fails the build.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Entry {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<nlohmann::json> scope_allow;  // a JSON array of scope values
  std::optional<nlohmann::json> scope_deny;
};

struct DefaultSet {
  std::string description;
  std::vector<std::string> members;  // stored order
};

struct Table {
  std::string key;
  std::vector<std::string> commands;
  std::optional<DefaultSet> default_set;
  std::map<std::string, Entry> entries;  // by identifier, byte order
};

struct Grant {
  bool remote = false;
  std::optional<uint64_t> scope;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool operator==(const Grant&) const = default;
};

struct Scope {
  uint64_t id = 0;
  nlohmann::json allow = nlohmann::json::array();
  nlohmann::json deny = nlohmann::json::array();
};

struct Model {
  AppJson app;                                         // config/app.json
  std::map<std::string, Table> tables;                 // by module key
  std::map<std::string, std::vector<Grant>> commands;  // by command key
  std::vector<Scope> scopes;                           // by id, from 1
};

// Reads config/app.json, config/permissions/*.json and the capabilities that app.json names
// (config/capabilities/<name>.json), and resolves the grants.
Model load_model(const std::filesystem::path& config_dir);

// The whole of a file the build reads (configuration, assets); a ConfigError when it cannot.
std::string read_file(const std::filesystem::path& path);

// The module key of the application's own commands.
inline constexpr const char* APP_MODULE_KEY = "__app-acl__";

// "allow-" / "deny-" + the command with "_" replaced by "-".
std::string permission_name(const std::string& command);

// The key a page calls a command by: the bare name for the application's own commands,
// "plugin:<module>|<command>" otherwise ("core:window" → "window").
std::string command_key(const std::string& module_key, const std::string& command);

}  // namespace velto::gen
