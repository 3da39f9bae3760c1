// Streams of bytes read from front to back: the gzip decoder, the capped reader, the tar reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"

namespace velto::updater {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to `len` bytes into `buf`; 0 means the end of the stream.
  virtual Result<size_t> read(uint8_t* buf, size_t len) = 0;
};

// Decompresses gzip data (RFC 1952, every member in turn) held in memory. A bad header is
// reported by the first read.
class GzipReader final : public ByteReader {
 public:
  explicit GzipReader(std::span<const uint8_t> data);
  ~GzipReader() override;
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  Result<size_t> read(uint8_t* buf, size_t len) override;

 private:
  struct State;
  State* state_;
};

// Lets through at most `limit` bytes of the stream it wraps. A read that would deliver more
// than what is left drops those bytes, marks the reader exceeded and fails with
// "the archive unpacks to more than an app".
class CappedReader final : public ByteReader {
 public:
  CappedReader(ByteReader& inner, uint64_t limit) : inner_(inner), remaining_(limit) {}

  Result<size_t> read(uint8_t* buf, size_t len) override;

  uint64_t remaining() const { return remaining_; }
  // Once true, stays true.
  bool exceeded() const { return exceeded_; }

 private:
  ByteReader& inner_;
  uint64_t remaining_;
  bool exceeded_ = false;
};

}  // namespace velto::updater
