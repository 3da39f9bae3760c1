#include "updater/leftovers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/log.h"
#include "updater/run_steps.h"

namespace velto::updater {
namespace {

namespace fs = std::filesystem;

// The process id in a leftover's name: one of the three prefixes, decimal digits, then "-".
std::optional<pid_t> owner_of(std::string_view name) {
  for (std::string_view prefix :
       {PRIVATE_FOLDER_PREFIX, STAGING_FOLDER_PREFIX, REJECTED_FOLDER_PREFIX}) {
    if (!name.starts_with(prefix)) continue;
    name.remove_prefix(prefix.size());
    const size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9) return std::nullopt;
    pid_t pid = 0;
    for (char c : name.substr(0, dash)) {
      if (c < '0' || c > '9') return std::nullopt;
      pid = pid * 10 + (c - '0');
    }
    if (pid <= 0) return std::nullopt;
    return pid;
  }
  return std::nullopt;
}

bool process_runs(pid_t pid) {
  if (pid == ::getpid()) return true;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The names in the folder open at `fd`, "." and ".." left out; none when it cannot be listed. The
// sweep ignores that error: what it cannot list it leaves where it is, for a later sweep.
std::vector<std::string> names_in(int fd) {
  auto names = folder_names(fd);
  if (!names) return {};
  return std::move(*names);
}

// Removes `name` inside the folder open at `parent` with everything below it, never following a
// link (a link is removed as a link). Adds the sizes of removed files to `bytes`. True when it
// is gone.
bool remove_at(int parent, const std::string& name, uint64_t& bytes) {
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0) return false;
    if (S_ISREG(st.st_mode)) bytes += static_cast<uint64_t>(st.st_size);
    return true;
  }
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  for (const std::string& child : names_in(fd)) ok = remove_at(fd, child, bytes) && ok;
  ::close(fd);
  return ok && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

LeftoverSweep sweep_update_leftovers(const fs::path& bundle) {
  LeftoverSweep sweep;
  const fs::path parent = bundle.parent_path();
  const std::string work_name = work_dir_name();
  if (parent.empty() || has_nul(parent)) return sweep;
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return sweep;
  const int work_fd =
      ::openat(parent_fd, work_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  // Only this user's own, private work folder: one that others may write to is not ours to clear.
  if (work_fd >= 0 && ::fstat(work_fd, &st) == 0 && is_private_work_dir(st)) {
    for (const std::string& name : names_in(work_fd)) {
      const std::optional<pid_t> owner = owner_of(name);
      if (!owner || process_runs(*owner)) continue;
      uint64_t bytes = 0;
      const bool gone = remove_at(work_fd, name, bytes);
      sweep.bytes += bytes;
      if (gone) ++sweep.folders;
    }
    // Gone when nothing else is in it (a run of this process removes it the same way).
    ::unlinkat(parent_fd, work_name.c_str(), AT_REMOVEDIR);
  }
  if (work_fd >= 0) ::close(work_fd);
  ::close(parent_fd);
  return sweep;
}

void sweep_update_leftovers_at_start(const std::optional<fs::path>& bundle) {
  if (!bundle) return;
  const LeftoverSweep sweep = sweep_update_leftovers(*bundle);
  if (sweep.folders == 0 && sweep.bytes == 0) return;
  print_stderr("updater: removed " + std::to_string(sweep.folders) +
               (sweep.folders == 1 ? " folder" : " folders") + " left by earlier update runs (" +
               std::to_string(sweep.bytes) + " bytes)");
}

}  // namespace velto::updater
