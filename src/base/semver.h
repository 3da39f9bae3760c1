// Semantic Versioning 2.0.0.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace velto {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  // Pre-release identifiers: numeric ones as numbers, alphanumeric ones as text.
  std::vector<std::variant<uint64_t, std::string>> pre;
  std::vector<std::string> build;

  // Strict parse of the full text ("1.2.3-rc.1+build.5"); no leading "v", no white space.
  static Result<SemVer> parse(std::string_view text);

  // The version's text form.
  std::string to_string() const;

  // Precedence: build metadata is ignored.
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

}  // namespace velto
