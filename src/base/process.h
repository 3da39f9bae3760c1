// Child processes started from an argument vector (never through a shell), with standard input
// from the null device, standard output and error collected, and the way the child ended.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace velto {

struct ProcessOutput {
  enum class End { Exited, Signaled };
  End end = End::Exited;
  int code = 0;  // the exit status, or the number of the signal that ended the child
  std::string out;
  std::string err;

  bool exited_with(int status) const { return end == End::Exited && code == status; }
};

// Starts `program` (an absolute path; no search) with `args` after the program name, the
// environment `env` ("NAME=value" entries; empty means nothing is inherited), standard input
// from /dev/null and no other open descriptor, collects both output streams and waits for the
// child to end. The error carries the operating system's text when the child cannot be started
// or waited for.
Result<ProcessOutput> run_process(const std::filesystem::path& program,
                                  const std::vector<std::string>& args,
                                  const std::vector<std::string>& env = {});

// The running program's path, read from the system once, at the first call (which `main` makes
// before anything else): an update moves the bundle aside and puts the new one in its place, after
// which the system names the moved-aside (or deleted) file as the running program, while this
// path names the new one. None when the system does not say.
const std::optional<std::filesystem::path>& executable_path();

}  // namespace velto
