// Shared by the whole-program benchmarks (startup, bridge): a local HTTPS server that serves
// their pages and collects what the pages report, child processes with the memory of their
// whole process tree, and the figures they print.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace velto::bench {

using testing::environment_with_home;

// Wall-clock milliseconds since the epoch: the time base pages report in
// (performance.timeOrigin + performance.now()).
double epoch_ms();

// A self-signed certificate for localhost and 127.0.0.1, made with openssl unless both files
// exist already. False when openssl failed.
bool ensure_certificate(const std::filesystem::path& cert, const std::filesystem::path& key);

// A fresh folder (mkdtemp) removed with its content when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The HTTPS server of a benchmark on 127.0.0.1:<port>. GET <path> serves the page set for it
// (never cached); POST /report?name=<name> records the body with the time it arrived.
class PageServer {
 public:
  PageServer(int port, std::filesystem::path cert, std::filesystem::path key);
  ~PageServer();
  // Throws std::runtime_error when the port cannot be had.
  void start();
  // Makes the certificate unless it is there (ensure_certificate), then starts; says why on
  // standard error and returns false when either fails.
  bool open();
  void set_page(const std::string& path, std::string html);
  // Forgets every report.
  void clear_reports();
  // The first report named `name`, waiting for it at most `timeout`.
  std::optional<std::string> wait_report(const std::string& name,
                                         std::chrono::milliseconds timeout);
  std::optional<std::string> report(const std::string& name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Resident and proportional set sizes, in bytes, summed over a process tree and by process
// name (the kernel's short name: "velto", "WebKitWebProces", ...).
struct Memory {
  struct Sizes {
    uint64_t rss = 0;
    uint64_t pss = 0;
  };
  uint64_t rss = 0;
  uint64_t pss = 0;
  int processes = 0;
  std::map<std::string, Sizes> by_name;
};

// A child process whose output is appended to a log file (see testing::ChildProcess). Ending it
// ends its whole process tree.
class Child : public testing::ChildProcess {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::filesystem::path& log)
      : ChildProcess(argv, env, log, Log::Append) {}
  // RSS and PSS summed over the tree (smaps_rollup).
  Memory memory() const;
};

// Figures over a sample; the sample need not be sorted. NaN for an empty one.
double median(std::vector<double> values);
double percentile(std::vector<double> values, double p);

// "12.3" with `digits` decimals; "-" for NaN.
std::string fixed(double value, int digits);

// Prints a table: a header row and rows of cells, columns padded to their widest cell.
void print_table(const std::vector<std::vector<std::string>>& rows);

// Reads "--name value" options; flags without a value are not supported.
class Options {
 public:
  Options(int argc, char** argv);
  int integer(const std::string& name, int fallback) const;
  std::string text(const std::string& name, const std::string& fallback) const;
  bool has(const std::string& name) const { return values_.count(name) > 0; }
  // The first argument that is not an option, or empty.
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> positional_;
};

}  // namespace velto::bench
