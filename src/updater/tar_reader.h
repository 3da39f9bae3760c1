// A streaming reader of tar archives: POSIX ustar, GNU long names and pax extended headers.
// Long names and extended headers are resolved here, so each entry arrives with its full path.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "updater/byte_reader.h"

namespace velto::updater {

struct TarTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
};

struct TarEntry {
  char type = '0';                      // the header's type flag
  std::optional<uint64_t> header_size;  // none when the header's size field cannot be read
  std::optional<uint64_t> data_size;    // bytes of data that follow (a pax "size" wins)
  std::string path;                     // pax "path", else GNU long name, else ustar name
  std::optional<uint32_t> mode;         // none when the mode field cannot be read
  std::optional<TarTime> mtime;         // pax "mtime", else the header's
};

class TarReader {
 public:
  explicit TarReader(ByteReader& in);

  // The next entry, none at the end of the archive, or an error. Data of the previous entry
  // that was not read is skipped first.
  Result<std::optional<TarEntry>> next();

  // The next chunk of the current entry's data, in a buffer valid until the next call; an
  // empty chunk once all of it has been read.
  Result<std::span<const uint8_t>> read_data();

  // Most bytes a GNU long name or a pax extended header may hold.
  static constexpr uint64_t MAX_META_BYTES = 1 << 20;

 private:
  Result<bool> read_exact(uint8_t* buf, size_t len);  // false: clean end before the first byte
  Status skip(uint64_t len);
  Result<std::string> read_meta(uint64_t size);
  Status finish_entry();

  ByteReader& in_;
  std::unique_ptr<uint8_t[]> buf_;
  uint64_t data_left_ = 0;
  uint64_t padding_left_ = 0;
  bool size_known_ = true;
  bool failed_ = false;
  bool ended_ = false;
};

}  // namespace velto::updater
