// A bundle's Info.plist (XML or binary property list), read and written with libplist.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"

namespace velto::updater {

struct BundleInfo {
  std::optional<std::string> identifier;     // CFBundleIdentifier
  std::optional<std::string> short_version;  // CFBundleShortVersionString
  std::optional<std::string> executable;     // CFBundleExecutable
};

// The three keys of a property list whose root is a dictionary; a key that is missing or not a
// string is none. An error when the bytes are no property list.
Result<BundleInfo> parse_info_plist(std::span<const uint8_t> bytes);

// An XML property list holding `info`'s keys (and CFBundleName, CFBundlePackageType "APPL",
// LSMinimumSystemVersion when given), for packaging.
std::string write_info_plist(const BundleInfo& info, const std::string& name,
                             const std::string& minimum_system_version);

}  // namespace velto::updater
