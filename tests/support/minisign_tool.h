// Keys and signatures made by the real minisign tool at test time: no key and no signature is
// kept in the repository.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/process.h"

namespace velto::testing {

inline constexpr const char* MINISIGN = "/usr/bin/minisign";

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A key pair without a password, in `dir` as <name>.pub and <name>.key.
class MinisignKey {
 public:
  MinisignKey(const std::filesystem::path& dir, const std::string& name)
      : pub_(dir / (name + ".pub")), sec_(dir / (name + ".key")) {
    run({"-G", "-W", "-f", "-p", pub_.string(), "-s", sec_.string()});
  }

  const std::filesystem::path& public_path() const { return pub_; }
  const std::filesystem::path& secret_path() const { return sec_; }
  std::string public_file() const { return slurp(pub_); }

  // Signs `file` into `file`.minisig (or `sig`) with the trusted comment; legacy: the "Ed" form.
  std::filesystem::path sign(const std::filesystem::path& file, const std::string& trusted,
                             bool legacy = false, std::filesystem::path sig = {}) const {
    if (sig.empty()) sig = file.string() + ".minisig";
    std::vector<std::string> args = {"-S", "-s",         sec_.string(), "-m",   file.string(),
                                     "-x", sig.string(), "-t",          trusted};
    if (legacy) args.push_back("-l");
    run(args);
    return sig;
  }

  // minisign's own verdict on a signature, for cross-checks.
  bool tool_accepts(const std::filesystem::path& file, const std::filesystem::path& sig) const {
    auto out = run_process(
        MINISIGN, {"-V", "-q", "-p", pub_.string(), "-m", file.string(), "-x", sig.string()});
    return out.ok() && out->exited_with(0);
  }

 private:
  static void run(const std::vector<std::string>& args) {
    auto out = run_process(MINISIGN, args);
    if (!out.ok()) throw std::runtime_error("minisign did not run: " + out.error().text());
    if (!out->exited_with(0)) throw std::runtime_error("minisign failed: " + out->err);
  }

  std::filesystem::path pub_;
  std::filesystem::path sec_;
};

}  // namespace velto::testing
