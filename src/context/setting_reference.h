// How configuration data and the program's own pages name a build setting: the text
// "@setting:<name>@", <name> being a member of Settings ("prod_url"). In config/app.json a JSON
// text that is exactly such a reference stands for the setting's value; in a page of dist/ a
// quoted reference ("@setting:prod_url@", with its double quotes) stands for the value as a script
// string. The generator refuses unknown names when the program is built; the program puts the
// values in from the settings of its context.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace velto {

inline constexpr std::string_view SETTING_REFERENCE_PREFIX = "@setting:";

// The name when `text` is a whole reference ("@setting:<name>@", name of a-z, 0-9 and "_").
inline std::optional<std::string_view> setting_reference(std::string_view text) {
  if (!text.starts_with(SETTING_REFERENCE_PREFIX) || !text.ends_with('@')) return std::nullopt;
  std::string_view name =
      text.substr(SETTING_REFERENCE_PREFIX.size(), text.size() - SETTING_REFERENCE_PREFIX.size());
  if (name.empty()) return std::nullopt;
  name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
  }
  return name;
}

// A quoted reference inside a page: where it starts (at the opening quote), how long it is with
// both quotes, and the setting's name.
struct QuotedSettingReference {
  size_t at = 0;
  size_t size = 0;
  std::string_view name;
};

// Every quoted reference in `page`, in order.
inline std::vector<QuotedSettingReference> quoted_setting_references(std::string_view page) {
  std::vector<QuotedSettingReference> out;
  const std::string_view opening = "\"@setting:";
  for (size_t at = page.find(opening); at != std::string_view::npos; at = page.find(opening, at)) {
    size_t end = page.find("@\"", at + opening.size());
    if (end == std::string_view::npos) break;
    std::string_view inner = page.substr(at + 1, end + 1 - (at + 1));
    if (auto name = setting_reference(inner)) {
      out.push_back({at, end + 2 - at, *name});
      at = end + 2;
    } else {
      at += 1;
    }
  }
  return out;
}

}  // namespace velto
