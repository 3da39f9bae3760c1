// Loads the web-platform URL test data (urltestdata.json, toascii.json) for the URL tests and the
// URL benchmark. The files are read where they are kept; nothing is copied.
#pragma once

#include <cstddef>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velto::wpt {

// The JSON files hold some inputs with lone UTF-16 surrogates ("\uD800"). A URL parser never sees
// those: the URL API takes Unicode scalar values, so each one arrives as U+FFFD. They are
// replaced here, which also keeps the JSON reader (strict about surrogates) working.
inline std::string replace_lone_surrogates(const std::string& text) {
  auto hex4 = [&](size_t i, unsigned& value) {
    if (i + 4 > text.size()) return false;
    value = 0;
    for (size_t k = i; k < i + 4; ++k) {
      char c = text[k];
      unsigned digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
      } else {
        return false;
      }
      value = value * 16 + digit;
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    unsigned high = 0;
    if (i + 1 < text.size() && text[i + 1] == 'u' && hex4(i + 2, high)) {
      if (high >= 0xD800 && high <= 0xDBFF) {
        unsigned low = 0;
        if (i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' && hex4(i + 8, low) &&
            low >= 0xDC00 && low <= 0xDFFF) {
          out.append(text, i, 12);
          i += 12;
          continue;
        }
        out += "\\uFFFD";
      } else if (high >= 0xDC00 && high <= 0xDFFF) {
        out += "\\uFFFD";
      } else {
        out.append(text, i, 6);
      }
      i += 6;
      continue;
    }
    out.append(text, i, 2);
    i += 2;
  }
  return out;
}

// The parsed file, or a discarded value when it cannot be read.
inline nlohmann::json load_json(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return nlohmann::json(nlohmann::json::value_t::discarded);
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()), nullptr, false);
}

struct UrlCase {
  size_t index = 0;  // position among the file's object entries
  std::string input;
  std::optional<std::string> base;  // none when "base" is null
  nlohmann::json expected;          // the whole entry
  bool failure = false;
};

inline std::vector<UrlCase> load_url_cases(const std::string& dir) {
  std::vector<UrlCase> cases;
  nlohmann::json data = load_json(dir + "/urltestdata.json");
  if (!data.is_array()) return cases;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;  // comments
    UrlCase c;
    c.index = cases.size();
    c.input = entry.at("input").get<std::string>();
    if (entry.contains("base") && entry["base"].is_string())
      c.base = entry["base"].get<std::string>();
    c.failure = entry.value("failure", false);
    c.expected = entry;
    cases.push_back(std::move(c));
  }
  return cases;
}

struct ToAsciiCase {
  size_t index = 0;
  std::string input;
  std::optional<std::string> output;  // none: the domain is invalid
};

inline std::vector<ToAsciiCase> load_toascii_cases(const std::string& dir) {
  std::vector<ToAsciiCase> cases;
  nlohmann::json data = load_json(dir + "/toascii.json");
  if (!data.is_array()) return cases;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;
    ToAsciiCase c;
    c.index = cases.size();
    c.input = entry.at("input").get<std::string>();
    if (entry["output"].is_string()) c.output = entry["output"].get<std::string>();
    cases.push_back(std::move(c));
  }
  return cases;
}

// Printable form of a test input for failure messages and test names.
inline std::string escaped(const std::string& text) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Test parameters print as their input.
inline void PrintTo(const UrlCase& c, std::ostream* os) {
  *os << escaped(c.input);
}
inline void PrintTo(const ToAsciiCase& c, std::ostream* os) {
  *os << escaped(c.input);
}

}  // namespace velto::wpt
