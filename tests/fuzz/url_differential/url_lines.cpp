// The URL parser as a filter, for the differential run against another parser
// (url_differential.mjs): reads lines of JSON, each [input, base or null], and writes for each the
// serialised URL, or "!" when parsing fails ("?" for a line that is not such an array).
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/url.h"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() ||
        !(entry[1].is_string() || entry[1].is_null())) {
      std::cout << "?\n";
      continue;
    }
    const auto& input = entry[0].get_ref<const std::string&>();
    const auto parsed = entry[1].is_string()
                            ? velto::Url::parse(input, entry[1].get_ref<const std::string&>())
                            : velto::Url::parse(input);
    std::cout << (parsed ? parsed->href() : std::string("!")) << '\n';
  }
  return 0;
}
