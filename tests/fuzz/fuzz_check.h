// What the fuzz targets share: a failed invariant stops the run with the reason and the input
// (libFuzzer then keeps the input as a crash artefact).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace velto::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input as C-escaped text, cut at 400 bytes.
inline std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text.substr(0, 400)) {
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (text.size() > 400) out += "...";
  return out;
}

[[noreturn]] inline void fail(std::string_view target, const std::string& what,
                              std::string_view input) {
  std::fprintf(stderr, "%.*s fuzz: %s\n  input: \"%s\"\n", static_cast<int>(target.size()),
               target.data(), what.c_str(), printable(input).c_str());
  std::abort();
}

// The run in progress: its target's name and its input, which a failed check reports.
struct Run {
  std::string_view target;
  std::string_view input;
};
inline Run g_run;

// Starts a run of `target` on the input; the input as text.
inline std::string_view start(std::string_view target, const uint8_t* data, size_t size) {
  g_run = {target, as_text(data, size)};
  return g_run.input;
}

// A failed check of the run in progress.
[[noreturn]] inline void fail(const std::string& what) {
  fail(g_run.target, what, g_run.input);
}

}  // namespace velto::fuzz
