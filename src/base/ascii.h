// ASCII-only case folding, for names that protocols and formats define as case-insensitive in
// ASCII (schemes, hosts, key names, modifiers). Bytes outside A-Z are left as they are, so UTF-8
// text passes through unchanged; Unicode lower-casing is unicode::to_lower.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace velto {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace velto
