// A file made new for its caller alone: created exclusively, never over anything that is already
// at the path and never through a link, so that what the caller later fills or removes is only
// what it made itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velto {

// Which file a path named when it was made (device and inode).
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

struct NewFileError {
  // Something is at the path already: a file, a folder, or a link (even one to nothing).
  bool exists = false;
  std::string message;  // the operating system's text
  const std::string& text() const { return message; }
};

// Creates an empty regular file at `path` (mode 0666 less the umask). Fails when anything is at
// the path, a link included, or when the folder does not allow it.
Result<FileId, NewFileError> create_new_file(const std::filesystem::path& path);

// Removes the file at `path` only while it is still the file `id` names: a link at the path is
// not followed and whatever has been put there since is left alone. True when it was removed.
bool remove_if_unchanged(const std::filesystem::path& path, const FileId& id);

// Makes a new folder of the caller's own in `parent`: mode 0700, named `prefix` and six random
// characters, so that nothing else has put anything in it.
Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent,
                                                  std::string_view prefix);
// Removes a folder made by make_private_folder and what is in it, following no link.
void remove_private_folder(const std::filesystem::path& folder);

// Moves the file `from` to `reserved`, where create_new_file made the file `id`: the move follows
// no link and takes the place of that file alone. Anything else found at `reserved` (a link, a
// file put there since) stays as it is and the move fails; `from` then stays where it was. A
// reserved file that has gone meanwhile leaves its name free: the move takes it unless something
// else is there.
Status move_into_reserved(const std::filesystem::path& from, const std::filesystem::path& reserved,
                          const FileId& id);

}  // namespace velto
