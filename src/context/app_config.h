// The application's configuration (config/app.json) as typed values. The application context
// holds them, and the context generator reads app.json into these same types before it writes the
// context's tables: plain values with no generated header, so that the generator, which runs before
// the context exists, uses them without the rest of the program.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/semver.h"

namespace velto {

// Used only when the bundle and its disk image are made.
struct BundleSettings {
  struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
  };
  struct Position {
    int32_t x = 0;
    int32_t y = 0;
  };
  std::vector<std::string> icon;
  std::string macos_minimum_system_version;
  Size dmg_window_size;
  Position dmg_app_position;
  Position dmg_application_folder_position;
  std::string ios_minimum_system_version;
};

struct AppConfig {
  std::string product_name;   // "Velto"
  std::string version;        // "0.2.0"
  std::string identifier;     // "ai.morvanto.desktop"
  std::string frontend_dist;  // "../dist"
  // Windows made from configuration: none, the main window is built in code.
  std::vector<nlohmann::json> windows;
  std::vector<std::string> capabilities;
  bool global_page_api = true;
  // Component name → its JSON settings ("deep-link", "updater"). As the generator reads them, a
  // text "@setting:<name>@" stands for a build setting (context/setting_reference.h); in the
  // application context it is that setting's value.
  std::map<std::string, nlohmann::json> components;
  BundleSettings bundle;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

}  // namespace velto
