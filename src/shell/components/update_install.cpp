// The installation of an update over the running bundle: unpacked beside it on its own volume,
// flushed to the disk, then put in place by renames (no shell command line anywhere).
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/file.h"
#include "base/log.h"
#include "shell/components/update.h"

namespace velto::shell {
namespace {

namespace fs = std::filesystem;

std::atomic<uint64_t> staging_counter{0};

std::string errno_text(int e) {
  return std::strerror(e);
}

InstallSeams seams;

// A failed file operation of the installation: a Storage error when the disk refused it.
UpdateError file_error(const std::string& what, int e) {
  const std::string text = what + ": " + errno_text(e);
  return is_storage_errno(e) ? UpdateError::storage(text) : UpdateError::io(text);
}

// A failed step of the installation: a Storage error when the disk refused it, an Install error
// otherwise.
UpdateError install_error(const std::string& text, bool storage) {
  return storage ? UpdateError::storage(text) : UpdateError::install(text);
}

int exchange_folders(const char* from, const char* to) {
  if (seams.exchange) return seams.exchange(from, to);
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// How a pass over the tree treats each file: start its write-back (the disk then writes all
// files at once), or flush it and wait.
enum class FlushPass { Start, Wait };

int start_write_back(int fd) {
  // Only a hint: a file system without it is simply flushed by the second pass.
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return 0;
}

// Goes over the folder open at `fd` and everything below it: every regular file and every
// folder, opened without following links (the tree is ours, just unpacked). The Wait pass
// flushes each to the disk. 0 or an errno value; `failed` names what could not be flushed.
int flush_tree(int fd, const std::string& path, FlushPass pass, std::string& failed) {
  auto names = folder_names(fd);
  if (!names) {
    failed = path;
    return names.error();
  }
  int result = 0;
  for (const std::string& name : *names) {
    const std::string child_path = path + "/" + name;
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = errno;
      failed = child_path;
      break;
    }
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0);
    const int child = ::openat(fd, name.c_str(), flags);
    if (child < 0) {
      result = errno;
      failed = child_path;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      result = flush_tree(child, child_path, pass, failed);
    } else {
      result = pass == FlushPass::Wait ? fsync_fd(child) : start_write_back(child);
    }
    if (result != 0 && failed.empty()) failed = child_path;
    ::close(child);
    if (result != 0) break;
  }
  if (result == 0 && pass == FlushPass::Wait) {
    result = fsync_fd(fd);
    if (result != 0) failed = path;
  }
  return result;
}

// Flushes the folder at `path` (its entries, not what they hold). 0 or an errno value.
int flush_folder(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int e = fsync_fd(fd);
  ::close(fd);
  return e;
}

}  // namespace

void set_install_seams(InstallSeams s) {
  seams = s;
}

void report_install_step(std::string_view name) {
  if (seams.step) seams.step(name);
}

Result<void, UpdateError> Updater::install(const Release& release, std::span<const uint8_t> data,
                                           const fs::path& bundle, const fs::path& work_dir) const {
  if (auto ok = verify_update_signature(data, release.signature, settings_.pubkey,
                                        settings_.require_signed_version, release.version);
      !ok) {
    return ok.error();
  }
  if (!unpacker_) return UpdateError::install("no archive reader was given");
  const fs::path staging =
      work_dir / (std::string(STAGING_FOLDER_PREFIX) + std::to_string(::getpid()) + "-" +
                  std::to_string(staging_counter.fetch_add(1)));
  if (::mkdir(staging.c_str(), 0700) != 0) {
    return file_error("could not make a folder to install from", errno);
  }
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      if (path.empty()) return;
      std::error_code ec;
      fs::remove_all(path, ec);
      report_install_step(install_step::CLEANED);
    }
  } cleanup{staging};
  report_install_step(install_step::STAGING_MADE);

  const fs::path fresh = staging / "new.app";
  if (::mkdir(fresh.c_str(), 0777) != 0) {
    return file_error("could not make a folder to unpack into", errno);
  }
  if (auto unpacked = unpacker_(data, fresh); !unpacked) {
    const std::string text = "the update could not be unpacked: " + unpacked.error().text;
    return install_error(text, unpacked.error().storage);
  }
  report_install_step(install_step::UNPACKED);

  // Every file and folder of the new bundle, and the folder holding it, reach the disk before
  // the switch: a power cut after it finds the whole new bundle, never truncated files.
  {
    const int fd = ::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return file_error("could not open the new app to flush it", errno);
    std::string failed;
    int e = flush_tree(fd, fresh.string(), FlushPass::Start, failed);
    if (e == 0) e = flush_tree(fd, fresh.string(), FlushPass::Wait, failed);
    ::close(fd);
    if (e != 0) return file_error("could not flush " + failed + " to the disk", e);
  }
  if (int e = flush_folder(staging); e != 0) {
    return file_error("could not flush " + staging.string() + " to the disk", e);
  }
  report_install_step(install_step::FLUSHED);

  // The switch: one exchange, so the bundle's path holds the old bundle or the new one at every
  // moment; the old one ends up in the staging folder.
  const int exchanged = exchange_folders(fresh.c_str(), bundle.c_str());
  if (exchanged == 0) {
    report_install_step(install_step::EXCHANGED);
  } else if (exchanged == EINVAL || exchanged == ENOSYS || exchanged == ENOTSUP) {
    print_stderr("updater: the file system cannot exchange the app in one step (" +
                 errno_text(exchanged) + "); moving the installed app aside first");
    const fs::path aside = staging / "old.app";
    if (::rename(bundle.c_str(), aside.c_str()) != 0) {
      const int e = errno;
      const std::string text = "could not move the installed app aside: " + errno_text(e);
      return install_error(text, is_storage_errno(e));
    }
    report_install_step(install_step::MOVED_ASIDE);
    if (::rename(fresh.c_str(), bundle.c_str()) != 0) {
      const int e = errno;
      if (::rename(aside.c_str(), bundle.c_str()) != 0) {
        // Keep the old bundle where it can still be found rather than deleting it.
        cleanup.path.clear();
        return UpdateError::install("could not move the new app into place (" + errno_text(e) +
                                    ") nor the old one back: " + errno_text(errno) + "; it is at " +
                                    aside.string());
      }
      const std::string text = "could not move the new app into place: " + errno_text(e);
      return install_error(text, is_storage_errno(e));
    }
    report_install_step(install_step::MOVED_IN);
  } else {
    // Nothing changed. ENOENT: the installed app is not there to be exchanged.
    const std::string text = (exchanged == ENOENT ? "could not move the installed app aside: "
                                                  : "could not move the new app into place: ") +
                             errno_text(exchanged);
    return install_error(text, is_storage_errno(exchanged));
  }

  // The switch itself reaches the disk. The new bundle is in place either way; a failure here is
  // only worth a line.
  if (int e = flush_folder(bundle.parent_path()); e != 0) {
    print_stderr("updater: could not flush " + bundle.parent_path().string() +
                 " to the disk: " + errno_text(e));
  }
  report_install_step(install_step::PARENT_FLUSHED);
  // Mark the bundle with the current time, so the desktop notices the new version.
  ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);
  report_install_step(install_step::MARKED);
  return {};
}

}  // namespace velto::shell
