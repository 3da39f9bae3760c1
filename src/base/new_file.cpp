#include "base/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace velto {

Result<FileId, NewFileError> create_new_file(const std::filesystem::path& path) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    const int error = errno;
    return NewFileError{error == EEXIST, std::strerror(error)};
  }
  struct stat made {};
  const bool known = ::fstat(fd, &made) == 0;
  const int error = errno;
  ::close(fd);
  if (!known) {
    ::unlink(path.c_str());
    return NewFileError{false, std::strerror(error)};
  }
  return FileId{static_cast<uint64_t>(made.st_dev), static_cast<uint64_t>(made.st_ino)};
}

bool remove_if_unchanged(const std::filesystem::path& path, const FileId& id) {
  struct stat now {};
  if (::lstat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) return false;
  if (static_cast<uint64_t>(now.st_dev) != id.device ||
      static_cast<uint64_t>(now.st_ino) != id.inode) {
    return false;
  }
  return ::unlink(path.c_str()) == 0;
}

Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent,
                                                  std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700 and never over anything already there.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return err("could not make a private folder in " + parent.string() + ": " +
               std::strerror(errno));
  }
  return std::filesystem::path(pattern);
}

void remove_private_folder(const std::filesystem::path& folder) {
  // remove_all removes links themselves, never what they lead to.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

namespace {

bool is_file(const struct stat& st, const FileId& id) {
  return S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_dev) == id.device &&
         static_cast<uint64_t>(st.st_ino) == id.inode;
}

Error move_failed(const std::filesystem::path& reserved, const std::string& why) {
  return err("could not put the download at " + reserved.string() + ": " + why);
}

}  // namespace

Status move_into_reserved(const std::filesystem::path& from, const std::filesystem::path& reserved,
                          const FileId& id) {
  // The two names change places at once; what comes out at `from` is then checked. A rename
  // takes the place of a link itself and never writes through it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, reserved.c_str(), RENAME_EXCHANGE) == 0) {
    struct stat was {};
    if (::lstat(from.c_str(), &was) == 0 && is_file(was, id)) {
      ::unlink(from.c_str());
      return {};
    }
    // Not the reserved file: it goes back to its place.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, reserved.c_str(), RENAME_EXCHANGE) != 0) {
      return move_failed(reserved,
                         std::string("could not put back what was there: ") + std::strerror(errno));
    }
    return move_failed(reserved, "something else is there now");
  }
  const int exchange_error = errno;
  if (exchange_error == ENOENT) {
    struct stat source {};
    if (::lstat(from.c_str(), &source) != 0) return move_failed(reserved, std::strerror(errno));
    // The reserved file has gone: the name is taken only when nothing else is there.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, reserved.c_str(), RENAME_NOREPLACE) == 0) {
      return {};
    }
    return move_failed(reserved, std::strerror(errno));
  }
  if (exchange_error != EINVAL && exchange_error != ENOSYS && exchange_error != ENOTSUP) {
    return move_failed(reserved, std::strerror(exchange_error));
  }
  // A file system without the exchange: the reserved file is checked, then replaced. Whatever
  // takes its place in between is replaced as an entry, never written through.
  struct stat now {};
  if (::lstat(reserved.c_str(), &now) != 0) return move_failed(reserved, std::strerror(errno));
  if (!is_file(now, id)) return move_failed(reserved, "something else is there now");
  if (::rename(from.c_str(), reserved.c_str()) != 0) {
    return move_failed(reserved, std::strerror(errno));
  }
  return {};
}

}  // namespace velto
