/*
 * Parses version text strictly: build metadata is split off at the first '+', a pre-release at the
 * first '-' of what remains, then three dot-separated numbers are read and the identifiers
 * checked. to_string joins the parts back, and operator<=> ranks by precedence. The helpers return
 * an empty string on success and a reason otherwise, which invalid turns into an Error.
 */
#include "base/semver.h"

#include <algorithm>
#include <limits>

namespace velto {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Parses a non-empty run of digits without a leading zero into a uint64. Returns an error text.
std::string parse_number(std::string_view digits, uint64_t& out) {
  if (digits.empty()) return "empty number";
  if (!all_digits(digits)) return "not a number";
  // A lone "0" is allowed; "01" is rejected.
  if (digits.size() > 1 && digits[0] == '0') return "leading zero";
  uint64_t value = 0;
  for (char c : digits) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // value * 10 + d fits exactly when value <= (max - d) / 10; with value 1844674407370955161, d
    // = 5 passes and gives the maximum, while d = 6 fails.
    if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) return "number too large";
    value = value * 10 + d;
  }
  out = value;
  return {};
}

// Splits `text` at '.' into identifiers; every identifier must be a non-empty run of [0-9A-Za-z-].
std::string split_identifiers(std::string_view text, std::vector<std::string_view>& out) {
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view id =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches "a..b", a leading or trailing dot and empty text, so "1.2.3-" fails here.
    if (id.empty()) return "empty identifier";
    for (char c : id) {
      if (!is_identifier_char(c)) return "invalid character in identifier";
    }
    out.push_back(id);
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

Error invalid(std::string_view reason) {
  return err("invalid semantic version: " + std::string(reason));
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  std::string_view pre_text;
  std::string_view build_text;
  bool has_pre = false;
  bool has_build = false;

  // Build metadata starts at the first '+'; a pre-release at the first '-' before it.
  if (const size_t plus = core.find('+'); plus != std::string_view::npos) {
    build_text = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  // The search runs after the build part is cut off, so "1.0.0+a-b" has no pre-release; only the
  // first '-' splits, so "1.0.0-x-y" has the pre-release "x-y".
  if (const size_t minus = core.find('-'); minus != std::string_view::npos) {
    pre_text = core.substr(minus + 1);
    core = core.substr(0, minus);
    has_pre = true;
  }

  uint64_t* const parts[] = {&v.major, &v.minor, &v.patch};
  static const char* const part_names[] = {"major version", "minor version", "patch version"};
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t dot = core.find('.', start);
    const bool last = i == 2;
    // "1.2" fails here at the minor part, since no second dot is found.
    if (!last && dot == std::string_view::npos) return invalid("expected major.minor.patch");
    if (last && dot != std::string_view::npos) return invalid("expected major.minor.patch");
    const std::string_view digits = core.substr(start, last ? std::string_view::npos : dot - start);
    if (std::string reason = parse_number(digits, *parts[i]); !reason.empty()) {
      return invalid(reason + " in " + part_names[i]);
    }
    // After the last part dot is npos and the sum wraps to 0, but it is not used again.
    start = dot + 1;
  }

  if (has_pre) {
    std::vector<std::string_view> ids;
    if (std::string reason = split_identifiers(pre_text, ids); !reason.empty()) {
      return invalid(reason + " in pre-release");
    }
    for (std::string_view id : ids) {
      // All-digit identifiers go through parse_number, so "01" is rejected, while "0a" is kept as
      // text; build identifiers get no such check.
      if (all_digits(id)) {
        uint64_t n = 0;
        if (std::string reason = parse_number(id, n); !reason.empty()) {
          return invalid(reason + " in pre-release");
        }
        // Stored as a number so that "rc.2" ranks below "rc.10".
        v.pre.emplace_back(n);
      } else {
        v.pre.emplace_back(std::string(id));
      }
    }
  }

  if (has_build) {
    std::vector<std::string_view> ids;
    if (std::string reason = split_identifiers(build_text, ids); !reason.empty()) {
      return invalid(reason + " in build metadata");
    }
    for (std::string_view id : ids) v.build.emplace_back(id);
  }
  return v;
}

std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (size_t i = 0; i < pre.size(); ++i) {
    // The first pre-release identifier follows '-', later ones '.', so parsing and printing give
    // back the same text.
    out += i == 0 ? '-' : '.';
    if (const auto* n = std::get_if<uint64_t>(&pre[i])) {
      out += std::to_string(*n);
    } else {
      out += std::get<std::string>(pre[i]);
    }
  }
  for (size_t i = 0; i < build.size(); ++i) {
    out += i == 0 ? '+' : '.';
    out += build[i];
  }
  return out;
}

// Build metadata takes no part, so 1.0.0+a and 1.0.0+b compare equal and operator== holds for
// them.
std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // A version without pre-release ranks above any pre-release of the same core.
  if (pre.empty() != other.pre.empty()) {
    return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const size_t n = std::min(pre.size(), other.pre.size());
  for (size_t i = 0; i < n; ++i) {
    const auto* a = std::get_if<uint64_t>(&pre[i]);
    const auto* b = std::get_if<uint64_t>(&other.pre[i]);
    if (a && b) {
      if (auto c = *a <=> *b; c != 0) return c;
    } else if (a) {
      return std::strong_ordering::less;  // numeric identifiers rank below alphanumeric ones
    } else if (b) {
      return std::strong_ordering::greater;
    } else {
      // Byte-wise (ASCII) order; identifiers hold only ASCII characters.
      const int c = std::get<std::string>(pre[i]).compare(std::get<std::string>(other.pre[i]));
      if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
  }
  // When one list is a prefix of the other, the longer ranks higher: 1.0.0-alpha < 1.0.0-alpha.1.
  return pre.size() <=> other.pre.size();
}

}  // namespace velto
