/*
 * Runs a child program with posix_spawn: standard input comes from /dev/null, standard output and
 * error go to two close-on-exec pipes, and every other descriptor is closed in the child. The
 * parent then closes its write ends, drains both pipes with poll until each reaches end of file,
 * reaps the child with waitpid and reports either the exit status or the signal. Fd and
 * FileActions release what they hold when they go out of scope, so each early return cleans up.
 */
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velto {
namespace {

// Owns one descriptor, with -1 meaning none; reset closes it and marks it empty, so a later reset
// or the destructor does nothing more.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// ok_ records whether init succeeded, so destroy runs only on an initialized object.
class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }
  bool ok() const { return ok_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

Error os_error(int code) {
  return Error(std::strerror(code));
}

// Reads both pipes until each reaches its end.
Status collect(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buf[16384];
  while (open_count > 0) {
    // A timeout of -1 waits with no limit; an interrupted poll is simply retried.
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // A hang-up with no data left makes read return 0, which ends that pipe.
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0) {
        // poll ignores an entry with a negative descriptor, so a finished pipe is not polled
        // again.
        fds[i].fd = -1;
        --open_count;
      } else if (errno != EINTR && errno != EAGAIN) {
        return os_error(errno);
      }
    }
  }
  return {};
}

}  // namespace

Result<ProcessOutput> run_process(const std::filesystem::path& program,
                                  const std::vector<std::string>& args,
                                  const std::vector<std::string>& env) {
  // A NUL byte would silently cut an argument short.
  auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (has_nul(program.string())) return os_error(EINVAL);
  for (const auto& a : args) {
    if (has_nul(a)) return os_error(EINVAL);
  }
  for (const auto& e : env) {
    if (has_nul(e)) return os_error(EINVAL);
  }

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return os_error(errno);
  // Each pair is wrapped at once, so a failure of the second pipe2 still closes the first pair.
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return os_error(errno);
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  FileActions actions;
  if (!actions.ok()) return os_error(ENOMEM);
  // File actions run in order in the child: the dup2 calls copy the pipe ends onto 1 and 2 (the
  // copies lose close-on-exec), then closefrom closes the original pipe descriptors along with
  // everything else above 2.
  int rc =
      ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0)
    rc = ::posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), STDOUT_FILENO);
  if (rc == 0)
    rc = ::posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), STDERR_FILENO);
  // Nothing else of this process leaks into the child.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  if (rc != 0) return os_error(rc);

  // posix_spawn wants mutable char pointers, so the strings are copied; the copies outlive the
  // call.
  std::string program_text = program.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(program_text.data());
  std::vector<std::string> arg_copies(args);
  for (auto& a : arg_copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  // An empty env gives an envp holding only the null terminator, so the child starts with an empty
  // environment.
  std::vector<std::string> env_copies(env);
  std::vector<char*> envp;
  for (auto& e : env_copies) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program_text.c_str(), actions.get(), nullptr, argv.data(), envp.data());
  if (rc != 0) return os_error(rc);
  // The parent must drop its write ends; while they stay open here, read never sees end of file.
  out_write.reset();
  err_write.reset();

  ProcessOutput result;
  Status collected = collect(out_read.get(), err_read.get(), result.out, result.err);
  out_read.reset();
  err_read.reset();

  // The child is reaped even when collection failed, and that failure is reported only afterwards.
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return os_error(errno);
  if (!collected) return collected.error();

  if (WIFSIGNALED(status)) {
    result.end = ProcessOutput::End::Signaled;
    result.code = WTERMSIG(status);
  } else {
    result.end = ProcessOutput::End::Exited;
    result.code = WEXITSTATUS(status);
  }
  return result;
}

// Resolved once, in a static initializer that runs on the first call.
const std::optional<std::filesystem::path>& executable_path() {
  static const std::optional<std::filesystem::path> path =
      []() -> std::optional<std::filesystem::path> {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
  }();
  return path;
}

}  // namespace velto
