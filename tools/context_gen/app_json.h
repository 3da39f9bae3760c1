// config/app.json as the generator reads it: the whole document checked and typed before any
// C++ is written from it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/app_config.h"

namespace velto::gen {

struct AppJson {
  AppConfig config;
  PackageInfo package;                        // its version is the configuration's
  std::vector<std::string> page_api_scripts;  // files, relative to the source root
};

// Reads the document of config/app.json; throws ConfigError naming the first thing wrong: an
// unknown or missing key, a value of the wrong type or range, a reference to a build setting
// that does not exist.
AppJson read_app_json(const nlohmann::json& document);

}  // namespace velto::gen
