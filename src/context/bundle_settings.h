// Packaging settings from config/app.json: the application context holds them, and the context
// generator reads them into this same type. Plain values only, so that the generator, which runs
// before the context exists, can use it without the rest of the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace velto
