#include "updater/app_bundle.h"

#include <system_error>

#include "base/process.h"

namespace velto::updater {

namespace {

// The parent of a path, none for a root or an empty path.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
  if (!path.has_relative_path()) return std::nullopt;
  return path.parent_path();
}

}  // namespace

std::optional<std::filesystem::path> app_bundle_of(const std::filesystem::path& executable) {
  std::optional<std::filesystem::path> bundle = executable;
  for (int level = 0; level < 3 && bundle; ++level) bundle = parent_of(*bundle);
  if (!bundle) return std::nullopt;
  const std::string name = bundle->filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  if (name.compare(dot + 1, std::string::npos, "app") != 0) return std::nullopt;
  return bundle;
}

std::optional<std::filesystem::path> running_app_bundle() {
  // The path taken at start: after an update the system names the moved-aside old executable.
  const auto& executable = executable_path();
  if (!executable) return std::nullopt;
  return app_bundle_of(*executable);
}

}  // namespace velto::updater
