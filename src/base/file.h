// Small files the program keeps or reads in folders that others may also write to: read only when
// they are regular files of a bounded size, replaced whole through a temporary file that is made
// afresh and never reached through a link.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velto {

struct FileReadError {
  enum class Kind {
    Missing,     // nothing at the path (or a folder on the way is missing)
    NotRegular,  // a folder, a FIFO, a device, a socket, or a link where links are refused
    TooLarge,    // more than the caller's bound
    Unreadable,  // any other failure of the operating system
  };
  Kind kind = Kind::Unreadable;
  std::string message;

  const std::string& text() const { return message; }
  // Something is at the path, but not a file to read: worth a line, unlike a missing file.
  bool refused() const { return kind == Kind::NotRegular || kind == Kind::TooLarge; }
};

enum class FileLinks { Refuse, Follow };

// Reads the file at `path` whole when it is a regular file of at most `max_bytes` bytes. Opening
// never blocks (a FIFO or a device is refused once opened, before anything is read), and a file
// that grows past the bound while it is read is refused too, so at most `max_bytes` + 1 bytes are
// ever taken in. With FileLinks::Refuse a link at the path itself is refused (links in the folders
// above it are followed). The message is the operating system's text, or "not a regular file",
// or "larger than <max_bytes> bytes".
Result<std::string, FileReadError> read_regular_file(const std::filesystem::path& path,
                                                     size_t max_bytes,
                                                     FileLinks links = FileLinks::Refuse);

// Replaces the file at `path` whole with `content`: writes it to `temp` (a path in the same
// folder), flushes it to the disk and renames it over `path`, so a reader sees the old content or
// the new one, never a part. The temporary file is always created new (mode 0666 less the umask)
// and never opened through a link: whatever is at `temp` already (a leftover of an earlier failed
// save, or a link planted there) is removed first, never written through. The folder must exist.
// On failure `path` is unchanged, a temporary file already written stays where it is, and the
// error carries the operating system's text.
Status replace_file(const std::filesystem::path& path, const std::filesystem::path& temp,
                    std::string_view content);

// The names in the folder open at `fd`, "." and ".." left out, in the order the system gives them.
// `fd` stays open and keeps its own use: the listing reads a copy of it, from the folder's start
// (a copy shares its position with `fd`, which an earlier listing may have left at the end). An
// errno value when the folder cannot be listed.
Result<std::vector<std::string>, int> folder_names(int fd);

// Whether an operating-system error of a write means the disk could not take it (no space, over
// quota, an I/O or media error, a read-only file system, too large a file), not that what was
// written is wrong.
bool is_storage_errno(int e);

}  // namespace velto
