// config/app.json as the generator reads it: the whole document checked and typed before any
// C++ is written from it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/bundle_settings.h"

namespace velto::gen {

struct AppJson {
  struct Package {
    std::string name;
    std::string authors;
    std::string description;
    std::string package_name;
  };

  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::vector<nlohmann::json> windows;
  std::vector<std::string> capabilities;
  bool global_page_api = false;
  Package package;
  // Component name → its settings, in byte order of the name. A text "@setting:<name>@" in them
  // stands for the build setting (context/setting_reference.h).
  std::vector<std::pair<std::string, nlohmann::json>> components;
  BundleSettings bundle;
  std::vector<std::string> page_api_scripts;  // files, relative to the source root
};

// Reads the document of config/app.json; throws ConfigError naming the first thing wrong: an
// unknown or missing key, a value of the wrong type or range, a reference to a build setting
// that does not exist.
AppJson read_app_json(const nlohmann::json& document);

}  // namespace velto::gen
