/*
 * Reads bounded regular files and replaces files whole through POSIX calls. Each descriptor is
 * held by a Descriptor, so every early return closes it. read_regular_file opens without blocking,
 * checks type and size with fstat, then reads into a buffer capped at max_bytes + 1. replace_file
 * creates a fresh temporary with create_temporary, writes it with write_all, syncs it, closes it
 * and renames it over the target. folder_names lists a duplicate of a folder descriptor.
 */
#include "base/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velto {
namespace {

constexpr const char* NOT_REGULAR_TEXT = "not a regular file";

FileReadError read_error(FileReadError::Kind kind, std::string message) {
  return FileReadError{kind, std::move(message)};
}

FileReadError too_large(size_t max_bytes) {
  return read_error(FileReadError::Kind::TooLarge,
                    "larger than " + std::to_string(max_bytes) + " bytes");
}

// Maps an errno from open to a kind: absence, a refused file type, or any other failure.
FileReadError open_error(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return read_error(FileReadError::Kind::Missing, std::strerror(error));
    case ELOOP:  // a link at the path while links are refused
    case ENXIO:  // a socket, or a device with nothing behind it
    case ENODEV:
      return read_error(FileReadError::Kind::NotRegular, NOT_REGULAR_TEXT);
    default:
      return read_error(FileReadError::Kind::Unreadable, std::strerror(error));
  }
}

// Owns one descriptor; close() sets it to -1 so the destructor does not close it a second time.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failure to close can be reported.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view content) {
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    // A short write is resumed from where it stopped, and EINTR is retried.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(std::strerror(errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

// A temporary file made afresh: a leftover or a link at its path is removed (never followed) and
// the creation tried once more.
Result<int> create_temporary(const std::filesystem::path& temp) {
  constexpr int FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  for (int attempt = 0;; ++attempt) {
    const int fd = ::open(temp.c_str(), FLAGS, 0666);
    if (fd >= 0) return fd;
    const int error = errno;
    if (error == EINTR) continue;
    // Only the first EEXIST leads to an unlink; any later failure ends the loop with the system's
    // text.
    if (error != EEXIST || attempt > 0) return err(std::strerror(error));
    // unlink removes a link itself, not its target; ENOENT means the entry vanished meanwhile, and
    // creation is still retried.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return err(std::strerror(errno));
  }
}

}  // namespace

Result<std::string, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                     size_t max_bytes, FileLinks links) {
  // O_NONBLOCK keeps opening a FIFO with no writer from waiting; the file type is refused after
  // fstat.
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  // O_NOFOLLOW makes open fail with ELOOP on a link, which open_error reports as NotRegular.
  if (links == FileLinks::Refuse) flags |= O_NOFOLLOW;
  int raw = -1;
  do {
    raw = ::open(path.c_str(), flags);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return open_error(errno);
  Descriptor fd(raw);

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return read_error(FileReadError::Kind::Unreadable, std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return read_error(FileReadError::Kind::NotRegular, NOT_REGULAR_TEXT);
  // A negative size is refused like an oversized one.
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > max_bytes) {
    return too_large(max_bytes);
  }

  // The size can change between the check and the read: read up to one byte past the bound.
  std::string content(std::min(static_cast<size_t>(st.st_size), max_bytes) + 1, '\0');
  size_t used = 0;
  for (;;) {
    // A full buffer holding max_bytes + 1 bytes means the file grew past the bound; otherwise it
    // doubles, capped at max_bytes + 1. With st_size 10 and max 100, the buffer starts at 11, so a
    // stable file reaches end of file with one byte to spare; a growing one goes 22, 44, 88, 101
    // and is refused once 101 bytes are in.
    if (used == content.size()) {
      if (used > max_bytes) return too_large(max_bytes);
      content.resize(std::min(max_bytes + 1, content.size() * 2));
    }
    const ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_error(FileReadError::Kind::Unreadable, std::strerror(errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  if (used > max_bytes) return too_large(max_bytes);
  content.resize(used);
  return content;
}

Status replace_file(const std::filesystem::path& path, const std::filesystem::path& temp,
                    std::string_view content) {
  auto created = create_temporary(temp);
  if (!created) return created.error();
  Descriptor fd(*created);
  if (Status written = write_all(fd.get(), content); !written) return written;
  // The data is flushed before the rename, so the new name never points at content not yet on
  // disk.
  if (::fsync(fd.get()) != 0) return err(std::strerror(errno));
  // Closing is checked because a write error can surface only at close.
  if (fd.close() != 0) return err(std::strerror(errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return err(std::strerror(errno));
  return {};
}

Result<std::vector<std::string>, int> folder_names(int fd) {
  // closedir closes the duplicate, so the caller's fd stays open.
  const int copy = ::dup(fd);
  if (copy < 0) return errno;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    const int e = errno;
    ::close(copy);
    return e;
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  while (true) {
    // errno is cleared so a null from readdir can tell the end of the folder from an error.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int e = errno;
  ::closedir(dir);
  if (e != 0) return e;
  return names;
}

bool is_storage_errno(int e) {
  return e == ENOSPC || e == EDQUOT || e == EIO || e == EROFS || e == EFBIG;
}

}  // namespace velto
