#include "updater/archive.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "updater/tar_reader.h"

namespace velto::updater {
namespace {

constexpr std::string_view MORE_ITEMS = "the archive holds more items than an app";
constexpr std::string_view DAMAGED = "the archive is damaged";
constexpr std::string_view TOO_BIG = "the archive unpacks to more than an app";
constexpr std::string_view NOT_FILES = "the archive holds something other than files and folders";
constexpr std::string_view FOLDER_CONTENTS = "the archive holds a folder with contents of its own";
constexpr std::string_view LEAVES = "the archive holds a path that leaves the app";
constexpr std::string_view NO_NAME = "the archive holds an entry with no name";
constexpr std::string_view NO_APP = "the archive does not hold an app";
constexpr std::string_view MORE_THAN_ONE = "the archive holds more than one item";
constexpr std::string_view DID_NOT_UNPACK = "the archive did not unpack";
constexpr std::string_view EMPTY = "the archive is empty";

VerifyError broken(std::string_view rule) {
  return {VerifyErrorKind::CouldNotOpen, std::string(rule)};
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The name's text after its last ".", where that dot is not the first character, is "app".
bool has_app_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "app";
}

enum class Split { Ok, Leaves };

// Segments between "/" characters; empty segments and "." segments after the first are dropped. A
// root, a ".." anywhere or a "." first leaves the app.
Split split_path(std::string_view path, std::vector<std::string_view>& out) {
  out.clear();
  if (!path.empty() && path.front() == '/') return Split::Leaves;
  size_t start = 0;
  bool first = true;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view segment = path.substr(start, slash - start);
    if (segment == "..") return Split::Leaves;
    if (segment == ".") {
      if (first) return Split::Leaves;
    } else if (!segment.empty()) {
      out.push_back(segment);
    }
    first = false;
    start = slash + 1;
  }
  return Split::Ok;
}

// Writes entries below the target folder. Folders are opened one component at a time without
// following symbolic links, files are created only where nothing stands yet, and every name is
// a validated path component, so nothing is ever written outside the target folder.
class TreeWriter {
 public:
  TreeWriter(std::filesystem::path root, bool start_write_back)
      : root_(std::move(root)), start_write_back_(start_write_back) {}
  ~TreeWriter() {
    drop_parent();
    if (root_fd_ >= 0) ::close(root_fd_);
  }
  TreeWriter(const TreeWriter&) = delete;
  TreeWriter& operator=(const TreeWriter&) = delete;

  // Makes the folder `parent` (components below the root) with its missing parents, mode 0777
  // under the file-creation mask, and keeps it open for the entry. 0 or an errno value.
  int make_parent(std::span<const std::string_view> parent) {
    if (int e = open_root(); e != 0) return e;
    if (parent_fd_ >= 0 && same_as_cached(parent)) return 0;
    if (too_long(parent, {})) return ENAMETOOLONG;
    drop_parent();
    int cur = root_fd_;
    for (std::string_view segment : parent) {
      const std::string name(segment);
      int next = ::openat(cur, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT) {
        if (::mkdirat(cur, name.c_str(), 0777) != 0 && errno != EEXIST) return close_walk(cur);
        next = ::openat(cur, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0) return close_walk(cur);
      if (cur != root_fd_) ::close(cur);
      cur = next;
    }
    parent_fd_ = cur;
    cached_.assign(parent.begin(), parent.end());
    return 0;
  }

  // How writing one entry ended: done, refused for what the archive holds (a name that is taken
  // or too long, data that ends early), or failed because the disk refused a write (`error`).
  enum class Written { Done, Refused, DiskFailed };

  // A folder entry at `name` inside the open parent, or the root itself when `name` is empty.
  Written write_folder(std::string_view name) {
    if (name.empty()) {
      struct stat st;
      return open_root() == 0 && ::fstat(root_fd_, &st) == 0 && S_ISDIR(st.st_mode)
                 ? Written::Done
                 : Written::Refused;
    }
    const std::string n(name);
    if (::mkdirat(parent_fd_, n.c_str(), 0777) == 0) return Written::Done;
    if (errno != EEXIST) return failed(errno);
    struct stat st;
    return ::fstatat(parent_fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)
               ? Written::Done
               : Written::Refused;
  }

  // A regular file at `name` inside the open parent with the entry's data, permission bits and
  // modification time.
  Written write_file(std::string_view name, const TarEntry& entry, TarReader& tar) {
    if (name.empty() || !entry.mode || !entry.mtime || too_long(cached_, name)) {
      return Written::Refused;
    }
    const std::string n(name);
    const int fd =
        ::openat(parent_fd_, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failed(errno);
    Written result = copy_data(fd, tar);
    // Only a hint; the installation flushes every file before it switches.
    if (result == Written::Done && start_write_back_) {
      ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    // Set-user-ID, set-group-ID and sticky bits are never taken from an archive.
    if (result == Written::Done && ::fchmod(fd, static_cast<mode_t>(*entry.mode & 0777)) != 0) {
      result = failed(errno);
    }
    if (result == Written::Done) {
      const timespec times[2] = {
          {0, UTIME_OMIT},
          {static_cast<time_t>(entry.mtime->seconds), static_cast<long>(entry.mtime->nanoseconds)}};
      if (::futimens(fd, times) != 0) result = failed(errno);
    }
    // The data may meet a full disk only when the file is closed (network file systems).
    if (::close(fd) != 0 && result == Written::Done) result = disk_failed(errno);
    return result;
  }

  // The disk's error of the last DiskFailed.
  int error() const { return error_; }

 private:
  Written disk_failed(int e) {
    error_ = e;
    return Written::DiskFailed;
  }
  // A failed call: the disk's failure when its error says so, else the archive's.
  Written failed(int e) { return is_storage_errno(e) ? disk_failed(e) : Written::Refused; }

  // Every write error is the disk's: the data itself cannot be wrong for the file system.
  Written copy_data(int fd, TarReader& tar) {
    for (;;) {
      auto segment = tar.read_data();
      if (!segment) return Written::Refused;
      if (segment->empty()) return Written::Done;
      const uint8_t* p = segment->data();
      size_t left = segment->size();
      while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
          if (errno == EINTR) continue;
          return disk_failed(errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
      }
    }
  }

  int open_root() {
    if (root_fd_ >= 0) return 0;
    root_fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return root_fd_ >= 0 ? 0 : errno;
  }

  // The whole path must stay within what the system accepts as one path.
  template <class Segments>
  bool too_long(const Segments& segments, std::string_view last) const {
    size_t len = root_.native().size() + (last.empty() ? 0 : 1 + last.size());
    for (const auto& p : segments) len += 1 + p.size();
    return len >= PATH_MAX;
  }

  bool same_as_cached(std::span<const std::string_view> parent) const {
    if (parent.size() != cached_.size()) return false;
    for (size_t i = 0; i < parent.size(); ++i) {
      if (parent[i] != cached_[i]) return false;
    }
    return true;
  }

  int close_walk(int cur) {
    const int e = errno;
    if (cur != root_fd_) ::close(cur);
    return e;
  }

  void drop_parent() {
    if (parent_fd_ >= 0 && parent_fd_ != root_fd_) ::close(parent_fd_);
    parent_fd_ = -1;
    cached_.clear();
  }

  std::filesystem::path root_;
  int root_fd_ = -1;
  int parent_fd_ = -1;
  std::vector<std::string> cached_;
  int error_ = 0;
  bool start_write_back_ = false;
};

}  // namespace

namespace detail {

VerifyResult unpack_with_limits(std::span<const uint8_t> archive,
                                const std::filesystem::path& target, UnpackLimits limits,
                                int* disk_error, bool start_write_back) {
  if (disk_error) *disk_error = 0;
  GzipReader gzip(archive);
  CappedReader capped(gzip, limits.max_unpacked_bytes);
  TarReader tar(capped);
  TreeWriter writer(target, start_write_back);

  uint64_t items = 0;
  uint64_t total = 0;
  std::optional<std::string> top_name;
  std::vector<std::string_view> components;

  for (;;) {
    auto item = tar.next();
    if (item.ok() && !item->has_value()) break;
    if (items >= limits.max_items) return broken(MORE_ITEMS);
    ++items;
    if (!item.ok()) return broken(capped.exceeded() ? TOO_BIG : DAMAGED);
    const TarEntry& entry = **item;

    const bool is_file = entry.type == '0' || entry.type == '\0';
    const bool is_folder = entry.type == '5';
    if (!is_file && !is_folder) return broken(NOT_FILES);

    if (!entry.header_size || !entry.data_size) return broken(DAMAGED);
    const uint64_t size = std::max(*entry.header_size, *entry.data_size);
    if (is_folder && (*entry.header_size != 0 || *entry.data_size != 0)) {
      return broken(FOLDER_CONTENTS);
    }
    total = saturating_add(total, size);
    if (total > limits.max_unpacked_bytes) return broken(TOO_BIG);

    if (split_path(entry.path, components) == Split::Leaves) return broken(LEAVES);
    if (components.empty()) return broken(NO_NAME);

    if (!top_name) {
      if (!has_app_extension(components.front())) return broken(NO_APP);
      top_name = std::string(components.front());
    } else if (components.front() != *top_name) {
      return broken(MORE_THAN_ONE);
    }

    // The top-level folder itself is the target folder.
    const std::span<const std::string_view> below(components.begin() + 1, components.end());
    const std::string_view name = below.empty() ? std::string_view() : below.back();
    if (!below.empty()) {
      if (int e = writer.make_parent(below.first(below.size() - 1)); e != 0) {
        if (disk_error && is_storage_errno(e)) *disk_error = e;
        return VerifyError{VerifyErrorKind::CouldNotCheck,
                           std::string("could not unpack the update: ") + std::strerror(e)};
      }
    }
    const TreeWriter::Written written =
        is_folder ? writer.write_folder(name) : writer.write_file(name, entry, tar);
    // A disk that cannot take the bundle is this machine's problem, not the archive's.
    if (written == TreeWriter::Written::DiskFailed) {
      if (disk_error) *disk_error = writer.error();
      return VerifyError{
          VerifyErrorKind::CouldNotCheck,
          std::string("could not unpack the update: ") + std::strerror(writer.error())};
    }
    if (written != TreeWriter::Written::Done) {
      return broken(capped.exceeded() ? TOO_BIG : DID_NOT_UNPACK);
    }
  }

  if (!top_name) return broken(capped.exceeded() ? TOO_BIG : EMPTY);
  return {};
}

}  // namespace detail

VerifyResult unpack_update_archive(std::span<const uint8_t> archive,
                                   const std::filesystem::path& target, int* disk_error) {
  return detail::unpack_with_limits(archive, target, {}, disk_error);
}

VerifyResult unpack_update_archive_to_install(std::span<const uint8_t> archive,
                                              const std::filesystem::path& target,
                                              int* disk_error) {
  return detail::unpack_with_limits(archive, target, {}, disk_error, true);
}

}  // namespace velto::updater
