#include "base/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace velto
