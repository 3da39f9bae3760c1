#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "base/clock.h"
#include "base/process.h"

extern char** environ;

namespace velto::testing {

namespace fs = std::filesystem;

namespace {

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  return out;
}

// The program `name` names: itself when it holds a slash, else the first executable of that name
// on PATH; empty when there is none.
fs::path find_program(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
  }
  return {};
}

}  // namespace

std::string read_proc_file(pid_t pid, const std::string& name) {
  std::ifstream in(fs::path("/proc") / std::to_string(pid) / name, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> environment_with_home(const fs::path& home,
                                               const std::vector<std::string>& unset) {
  std::map<std::string, std::string> env;
  for (const std::string& kv : current_environment()) {
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  const fs::path runtime = home / "runtime";
  std::error_code ec;
  for (const fs::path& dir :
       {home / ".local" / "share", home / ".config", home / ".cache", runtime})
    fs::create_directories(dir, ec);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace, ec);
  env["HOME"] = home.string();
  env["XDG_DATA_HOME"] = (home / ".local" / "share").string();
  env["XDG_CONFIG_HOME"] = (home / ".config").string();
  env["XDG_CACHE_HOME"] = (home / ".cache").string();
  env["XDG_RUNTIME_DIR"] = runtime.string();
  for (const std::string& name : unset) env.erase(name);
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

std::optional<std::string> run_for_output(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  const fs::path program = find_program(argv[0]);
  if (program.empty()) return std::nullopt;
  auto ran = run_process(program, std::vector<std::string>(argv.begin() + 1, argv.end()),
                         current_environment());
  if (!ran || !ran->exited_with(0)) return std::nullopt;
  return std::move(ran->out);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const fs::path& log, Log mode) {
  if (argv.empty()) return;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  const int flags = O_WRONLY | O_CREAT | (mode == Log::Append ? O_APPEND : O_TRUNC);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), flags, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = env;
  std::vector<char*> arg_pointers = pointers(args);
  std::vector<char*> env_pointers = pointers(envs);
  if (posix_spawnp(&pid_, arg_pointers[0], &actions, nullptr, arg_pointers.data(),
                   env_pointers.data()) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  stop();
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    status_ = status;
    return false;
  }
  return true;
}

// The waits below keep real time, whatever clock a test program puts in place of the system's.
bool ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  Clock& clock = system_clock();
  const auto deadline = clock.now() + timeout;
  while (running()) {
    if (clock.now() >= deadline) return false;
    clock.sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void ChildProcess::terminate() {
  if (running()) ::kill(pid_, SIGTERM);
}

std::vector<pid_t> ChildProcess::tree() const {
  if (pid_ <= 0) return {};
  std::map<pid_t, std::vector<pid_t>> children;
  // Processes come and go while /proc is read: no error ends the walk with an exception.
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    char* rest_of_name = nullptr;
    const long pid = std::strtol(name.c_str(), &rest_of_name, 10);
    if (pid <= 0 || *rest_of_name != '\0') continue;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses; the last ")" ends it.
    const std::string stat = read_proc_file(static_cast<pid_t>(pid), "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid)
      children[static_cast<pid_t>(ppid)].push_back(static_cast<pid_t>(pid));
  }
  std::vector<pid_t> out{pid_};
  for (size_t i = 0; i < out.size(); ++i) {
    auto it = children.find(out[i]);
    if (it != children.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (!running()) return;
  const pid_t child = pid_;
  std::vector<pid_t> processes = tree();
  ::kill(pid_, SIGTERM);
  wait_exit(grace);
  // A child already reaped is gone, and its number may be another process's by now.
  if (pid_ <= 0) std::erase(processes, child);
  for (pid_t pid : processes) ::kill(pid, SIGKILL);
  if (pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    status_ = status;
    std::erase(processes, child);
  }
  // The rest of the tree was reparented: wait until none of it is left.
  Clock& clock = system_clock();
  const auto gone = clock.now() + grace;
  while (clock.now() < gone) {
    bool any = false;
    for (pid_t pid : processes) any = any || ::kill(pid, 0) == 0;
    if (!any) break;
    clock.sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ChildProcess::ended_how() const {
  if (pid_ > 0) return "running";
  if (status_ < 0) return "not started";
  if (WIFEXITED(status_)) return "exit status " + std::to_string(WEXITSTATUS(status_));
  if (WIFSIGNALED(status_)) return "signal " + std::to_string(WTERMSIG(status_));
  return "ended";
}

}  // namespace velto::testing
