// Shared helpers of the updater tests: a temporary folder and a clock that records its sleeps.
#pragma once

#include "temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "archive_fixtures.h"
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

// A gzip-compressed tar of the folder `app`, under the top-level name `top`: folders and files in
// path order, each file with its permission bits.
inline std::string archive_of(const std::filesystem::path& app,
                              const std::string& top = "Velto.app") {
  namespace fs = std::filesystem;
  velto::fixtures::TarWriter tar;
  tar.folder(top + "/");
  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(app)) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    const std::string rel = top + "/" + p.lexically_relative(app).generic_string();
    if (fs::is_directory(fs::symlink_status(p))) {
      tar.folder(rel + "/");
    } else {
      struct stat st;
      ::lstat(p.c_str(), &st);
      tar.file(rel, read_file(p), st.st_mode & 0777);
    }
  }
  return velto::fixtures::gzip(tar.end().take());
}

}  // namespace velto::testing
