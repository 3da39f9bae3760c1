/*
 * Reads and writes a bundle's Info.plist through libplist. Parsing accepts any property list that
 * libplist reads from memory, then picks three string keys into BundleInfo. Writing builds a
 * dictionary from BundleInfo and a few fixed keys and renders it as XML. PlistPtr frees each tree
 * libplist hands back.
 */
#include "updater/info_plist.h"

#include <plist/plist.h>

#include <limits>
#include <memory>

namespace velto::updater {
namespace {

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Missing or non-string items give none; the length from libplist is kept, so the whole string is
// copied.
std::optional<std::string> string_item(plist_t dict, const char* key) {
  plist_t item = plist_dict_get_item(dict, key);
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  uint64_t len = 0;
  const char* text = plist_get_string_ptr(item, &len);
  if (!text) return std::nullopt;
  return std::string(text, len);
}

}  // namespace

Result<BundleInfo> parse_info_plist(std::span<const uint8_t> bytes) {
  // plist_from_memory takes a 32-bit length, so larger inputs are refused before the cast.
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) {
    return err("the Info.plist is not a property list");
  }
  plist_t root = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<uint32_t>(bytes.size()), &root);
  // Owned before the null check; a null pointer is never passed to the deleter.
  PlistPtr owned(root);
  if (!root) return err("the Info.plist is not a property list");
  if (plist_get_node_type(root) != PLIST_DICT) return err("the Info.plist holds no dictionary");
  BundleInfo info;
  info.identifier = string_item(root, "CFBundleIdentifier");
  info.short_version = string_item(root, "CFBundleShortVersionString");
  info.executable = string_item(root, "CFBundleExecutable");
  return info;
}

std::string write_info_plist(const BundleInfo& info, const std::string& name,
                             const std::string& minimum_system_version) {
  PlistPtr dict(plist_new_dict());
  // A key whose value is none is left out.
  auto set = [&](const char* key, const std::optional<std::string>& value) {
    if (value) plist_dict_set_item(dict.get(), key, plist_new_string(value->c_str()));
  };
  set("CFBundleExecutable", info.executable);
  set("CFBundleIdentifier", info.identifier);
  set("CFBundleName", name);
  set("CFBundlePackageType", std::string("APPL"));
  set("CFBundleShortVersionString", info.short_version);
  set("CFBundleVersion", info.short_version);
  if (!minimum_system_version.empty()) set("LSMinimumSystemVersion", minimum_system_version);
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(dict.get(), &xml, &len);
  // A failed conversion yields an empty string.
  std::string out = xml ? std::string(xml, len) : std::string();
  plist_to_xml_free(xml);
  return out;
}

}  // namespace velto::updater
