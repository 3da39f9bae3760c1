// Child processes of the end-to-end tests and the whole-program benchmarks: a program run to its
// end for its output, and a long-running one whose output goes to a log file and whose whole
// process tree ends with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velto::testing {

// This process's environment, one "NAME=value" an entry, with HOME and the XDG data, config,
// cache and runtime folders moved into `home` (each made if missing, the runtime folder the
// owner's alone) and the variables named in `unset` left out: every program started with it has
// a profile of its own.
std::vector<std::string> environment_with_home(const std::filesystem::path& home,
                                               const std::vector<std::string>& unset = {});

// Runs `argv` (its first word found on PATH unless it names a path) with this process's environment
// and waits for it: its standard output when it exited with status 0, none otherwise.
std::optional<std::string> run_for_output(const std::vector<std::string>& argv);

// The file `name` of /proc/<pid>/ ("stat", "comm", "smaps_rollup", ...); empty when the process
// is gone.
std::string read_proc_file(pid_t pid, const std::string& name);

// A child started from `argv` (its first word found on PATH unless it names a path) with the
// environment `env`, standard input from the null device and standard output and error into
// `log`, which is emptied first or appended to. No other descriptor of this process reaches it.
class ChildProcess {
 public:
  enum class Log { Truncate, Append };

  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::filesystem::path& log, Log mode = Log::Truncate);
  // Ends the child and its process tree (stop()).
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0 || status_ >= 0; }
  // The child's process id while it runs, else -1.
  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the child to end; false when it still runs after `timeout`.
  bool wait_exit(std::chrono::milliseconds timeout);
  // SIGTERM to the child alone: the session's request to quit.
  void terminate();
  // The child and every process below it, from /proc.
  std::vector<pid_t> tree() const;
  // SIGTERM, then SIGKILL for whatever of the tree is left after `grace`; returns once the child
  // is reaped and the rest of the tree is gone (or `grace` has passed again).
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
  // How the child ended ("exit status 1", "signal 11"), "running", or "not started".
  std::string ended_how() const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace velto::testing
