// Shared helpers of the updater tests: a temporary folder and a clock that records its sleeps.
#pragma once

#include "temp_dir.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "updater/verify.h"

namespace velto::updater {

inline void PrintTo(const VerifyError& e, std::ostream* os) {
  *os << fmt_verify_error(e);
}

}  // namespace velto::updater

namespace velto::testing {

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_script(const std::filesystem::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A clock whose sleeps take no time and are recorded.
class FakeClock final : public Clock {
 public:
  TimePoint now() override { return now_; }
  void sleep_for(Duration delay) override {
    sleeps.push_back(delay);
    now_ += delay;
  }
  std::vector<Duration> sleeps;

 private:
  TimePoint now_{};
};

}  // namespace velto::testing
