/*
 * Two ByteReader implementations: GzipReader inflates an in-memory gzip buffer with zlib, and
 * CappedReader counts down a byte budget over any other reader. The archive code stacks them as
 * gzip, then capped, then tar. The gzip state lives behind a pointer, and input reaches zlib in
 * chunks that fit its 32-bit counters.
 */
#include "updater/byte_reader.h"

#include <zlib.h>

#include <climits>

namespace velto::updater {

struct GzipReader::State {
  z_stream zs{};
  const uint8_t* rest = nullptr;  // input not yet handed to zlib
  size_t rest_size = 0;
  bool started = false;
  bool done = false;
};

GzipReader::GzipReader(std::span<const uint8_t> data) : state_(new State) {
  state_->rest = data.data();
  state_->rest_size = data.size();
  // windowBits 15 + 16: gzip wrapper only, no raw deflate or zlib wrapper.
  state_->started = ::inflateInit2(&state_->zs, 15 + 16) == Z_OK;
}

GzipReader::~GzipReader() {
  if (state_->started) ::inflateEnd(&state_->zs);
  delete state_;
}

Result<size_t> GzipReader::read(uint8_t* buf, size_t len) {
  State& s = *state_;
  if (!s.started) return err("the gzip decoder did not start");
  if (s.done || len == 0) return size_t{0};
  // A request larger than zlib's uInt is clamped, so one read may return less than asked.
  const uInt want = len > UINT_MAX ? UINT_MAX : static_cast<uInt>(len);
  s.zs.next_out = buf;
  s.zs.avail_out = want;
  // The loop runs until at least one byte is produced, so a result of 0 comes only from the end of
  // the stream.
  while (s.zs.avail_out == want) {
    if (s.zs.avail_in == 0 && s.rest_size > 0) {
      const uInt chunk = s.rest_size > UINT_MAX ? UINT_MAX : static_cast<uInt>(s.rest_size);
      s.zs.next_in = const_cast<Bytef*>(s.rest);
      s.zs.avail_in = chunk;
      s.rest += chunk;
      s.rest_size -= chunk;
    }
    int rc = ::inflate(&s.zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      // The end of a member with no input left is the end of the stream, and later reads return 0.
      if (s.zs.avail_in == 0 && s.rest_size == 0) {
        s.done = true;
        break;
      }
      // Another member follows.
      if (::inflateReset(&s.zs) != Z_OK) return err("the gzip decoder failed");
      continue;
    }
    if (rc == Z_OK) continue;
    // Z_BUF_ERROR with no input means the decoder needs more input: the loop feeds it from `rest`,
    // or reports truncation when nothing remains.
    if (rc == Z_BUF_ERROR && s.zs.avail_in == 0) {
      if (s.rest_size == 0) return err("the gzip data ends early");
      continue;
    }
    return err(s.zs.msg ? s.zs.msg : "bad gzip data");
  }
  return static_cast<size_t>(want - s.zs.avail_out);
}

Result<size_t> CappedReader::read(uint8_t* buf, size_t len) {
  if (exceeded_) return err("the archive unpacks to more than an app");
  auto n = inner_.read(buf, len);
  if (!n) return n;
  // The whole read is rejected. With 10 bytes remaining and 16 read, none are delivered, and
  // remaining stays 10.
  if (*n > remaining_) {
    exceeded_ = true;
    return err("the archive unpacks to more than an app");
  }
  remaining_ -= *n;
  return n;
}

}  // namespace velto::updater
