/*
 * Turns the parsed app.json document into an AppJson, checking it from the top down and stopping
 * at the first problem with a ConfigError whose text starts with "app.json: ". The small readers
 * member, text, texts and number each look up a key under an object and check its type or range.
 * They take a `where` text naming the enclosing object, used only in the message. Texts that refer
 * to build settings are checked against SETTING_NAMES but kept as written, so windows and
 * components still hold the reference strings. The package's version is the parsed form of
 * config.version.
 */
#include "context_gen/app_json.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "context/setting_reference.h"
#include "context/settings.h"
#include "context_gen/manifest.h"

namespace velto::gen {
namespace {

using nlohmann::json;

// Messages state what the value must be, e.g. "\"windows\" is a list", so each reads as the rule
// that was broken.
[[noreturn]] void fail(const std::string& what) {
  throw ConfigError("app.json: " + what);
}

// Returns a reference into `object`, so the result lives only as long as the parsed document; a
// non-object fails before any lookup.
const json& member(const json& object, const char* key, const std::string& where) {
  if (!object.is_object()) fail(where + " is an object");
  auto it = object.find(key);
  if (it == object.end()) fail("missing \"" + std::string(key) + "\" in " + where);
  return *it;
}

std::string text(const json& object, const char* key, const std::string& where) {
  const json& v = member(object, key, where);
  if (!v.is_string()) fail("\"" + std::string(key) + "\" in " + where + " is a text");
  return v.get<std::string>();
}

// Copying stops at the first non-text item, so the size comparison below catches both a non-list
// and a list holding any non-text item; an empty list passes and gives an empty vector.
std::vector<std::string> texts(const json& object, const char* key, const std::string& where) {
  const json& v = member(object, key, where);
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const auto& item : v) {
      if (!item.is_string()) break;
      out.push_back(item.get<std::string>());
    }
  }
  if (!v.is_array() || out.size() != v.size()) {
    fail("\"" + std::string(key) + "\" in " + where + " is a list of texts");
  }
  return out;
}

// Only whole numbers within Int's range pass: for uint32_t both 4294967296 and -1 fail, while for
// int32_t -20 passes; a float such as 1.0 matches neither branch and fails.
template <typename Int>
Int number(const json& object, const char* key, const std::string& where) {
  const json& v = member(object, key, where);
  bool fits = false;
  if (v.is_number_unsigned()) {
    fits = v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<Int>::max());
  } else if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    fits = n >= static_cast<int64_t>(std::numeric_limits<Int>::min()) &&
           n <= static_cast<int64_t>(std::numeric_limits<Int>::max());
  }
  if (!fits) fail("\"" + std::string(key) + "\" in " + where + " is a whole number in range");
  // Reading as int64_t is exact because, for the uint32_t and int32_t used below, every value that
  // passed the checks fits in int64_t.
  return static_cast<Int>(v.get<int64_t>());
}

// Makes no object check of its own; read_app_json checks that the document is an object before
// calling it.
void expect_keys(const json& object, std::initializer_list<std::string_view> known,
                 const std::string& where) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      fail("unknown key \"" + key + "\" in " + where);
    }
  }
}

// Every text in `value` that refers to a build setting names one.
void check_setting_references(const json& value) {
  // Only string leaves are examined; arrays and objects are walked through their values, so object
  // keys are never checked.
  if (value.is_string()) {
    if (auto name = setting_reference(value.get_ref<const std::string&>())) {
      if (std::find(std::begin(SETTING_NAMES), std::end(SETTING_NAMES), *name) ==
          std::end(SETTING_NAMES)) {
        fail("unknown build setting \"" + std::string(*name) + "\"");
      }
    }
  } else if (value.is_structured()) {
    for (const auto& item : value) check_setting_references(item);
  }
}

}  // namespace

AppJson read_app_json(const json& document) {
  const std::string top = "the document";
  if (!document.is_object()) fail(top + " is an object");
  expect_keys(document,
              {"productName", "version", "identifier", "frontendDist", "windows", "capabilities",
               "globalPageApi", "package", "components", "bundle", "pageApiScripts"},
              top);
  AppJson app;
  AppConfig& config = app.config;
  config.product_name = text(document, "productName", top);
  config.version = text(document, "version", top);
  // The version text must parse as SemVer; the parsed value is kept and later moved into the
  // package.
  Result<SemVer> version = SemVer::parse(config.version);
  if (!version)
    fail("\"version\" \"" + config.version + "\" is no version: " + version.error().text());
  config.identifier = text(document, "identifier", top);
  config.frontend_dist = text(document, "frontendDist", top);
  const json& windows = member(document, "windows", top);
  if (!windows.is_array()) fail("\"windows\" is a list");
  // A window value naming an unknown build setting stops the read before any window is copied.
  check_setting_references(windows);
  config.windows.assign(windows.begin(), windows.end());
  config.capabilities = texts(document, "capabilities", top);
  const json& global = member(document, "globalPageApi", top);
  if (!global.is_boolean()) fail("\"globalPageApi\" is a boolean");
  config.global_page_api = global.get<bool>();

  const json& package = member(document, "package", top);
  const std::string in_package = "\"package\"";
  // A missing or non-object "package" fails inside member; the version field takes the parsed
  // version, not any text under "package".
  app.package = {text(package, "name", in_package), std::move(*version),
                 text(package, "authors", in_package), text(package, "description", in_package),
                 text(package, "packageName", in_package)};

  const json& components = member(document, "components", top);
  if (!components.is_object()) fail("\"components\" is an object");
  for (const auto& [name, value] : components.items()) {
    check_setting_references(value);
    config.components.emplace(name, value);
  }

  // macOS, dmg and the three position objects are all looked up before any value is read, so a
  // missing object is reported before a bad icon list.
  const json& bundle = member(document, "bundle", top);
  const json& mac = member(bundle, "macOS", "\"bundle\"");
  const json& dmg = member(mac, "dmg", "\"macOS\"");
  const json& window_size = member(dmg, "windowSize", "\"dmg\"");
  const json& app_position = member(dmg, "appPosition", "\"dmg\"");
  const json& folder_position = member(dmg, "applicationFolderPosition", "\"dmg\"");
  config.bundle.icon = texts(bundle, "icon", "\"bundle\"");
  config.bundle.macos_minimum_system_version = text(mac, "minimumSystemVersion", "\"macOS\"");
  config.bundle.dmg_window_size = {number<uint32_t>(window_size, "width", "\"windowSize\""),
                                   number<uint32_t>(window_size, "height", "\"windowSize\"")};
  config.bundle.dmg_app_position = {number<int32_t>(app_position, "x", "\"appPosition\""),
                                    number<int32_t>(app_position, "y", "\"appPosition\"")};
  config.bundle.dmg_application_folder_position = {
      number<int32_t>(folder_position, "x", "\"applicationFolderPosition\""),
      number<int32_t>(folder_position, "y", "\"applicationFolderPosition\"")};
  config.bundle.ios_minimum_system_version =
      text(member(bundle, "iOS", "\"bundle\""), "minimumSystemVersion", "\"iOS\"");

  // The only optional top-level key; when absent the list stays empty.
  if (document.contains("pageApiScripts")) {
    app.page_api_scripts = texts(document, "pageApiScripts", top);
  }
  return app;
}

}  // namespace velto::gen
