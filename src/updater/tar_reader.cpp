/*
 * Reads a tar archive as a stream of 512-byte header blocks from a ByteReader, and checks each
 * header's checksum. GNU long-name blocks and pax headers are collected in a Pending record until
 * the next real header, which then takes their path, size and mtime. After returning an entry,
 * `next` keeps `data_left_`, `padding_left_` and `size_known_`. `read_data` then consumes the
 * entry's data, and the following `next` skips whatever is left through `finish_entry`. Any
 * failure sets `failed_`, and from then on every call refuses. A zero block or a clean end sets
 * `ended_`.
 */
#include "updater/tar_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace velto::updater {
namespace {

constexpr size_t BLOCK = 512;
// One heap buffer serves both `skip` and `read_data`. The span that `read_data` returns points
// into it, so the next read overwrites it.
constexpr size_t BUF_SIZE = 256 * 1024;

// Header layout (offset, length).
constexpr size_t NAME = 0, NAME_LEN = 100;
constexpr size_t MODE = 100, MODE_LEN = 8;
constexpr size_t SIZE = 124, SIZE_LEN = 12;
constexpr size_t MTIME = 136, MTIME_LEN = 12;
constexpr size_t CHKSUM = 148, CHKSUM_LEN = 8;
constexpr size_t TYPEFLAG = 156;
constexpr size_t MAGIC = 257;
constexpr size_t PREFIX = 345, PREFIX_LEN = 155;

uint64_t padding_for(uint64_t size) {
  // Rounds data up to whole blocks. For size 600: 600 % 512 = 88, and 512 − 88 = 424 bytes of
  // padding. For size 1024: 1024 % 512 = 0, so 512 % 512 = 0 bytes.
  return (BLOCK - size % BLOCK) % BLOCK;
}

std::string_view text_field(const uint8_t* h, size_t off, size_t len) {
  const char* p = reinterpret_cast<const char*>(h + off);
  const void* nul = std::memchr(p, 0, len);
  // A field that fills its whole length has no NUL, and then all of it is the text.
  return std::string_view(p, nul ? static_cast<const char*>(nul) - p : len);
}

// Octal digits, optionally led by spaces and ended by spaces or NULs.
std::optional<uint64_t> parse_octal(const uint8_t* p, size_t len) {
  size_t i = 0;
  while (i < len && p[i] == ' ') ++i;
  const size_t first = i;
  uint64_t value = 0;
  for (; i < len && p[i] >= '0' && p[i] <= '7'; ++i) {
    // Refuses before the shift, because a value above UINT64_MAX >> 3 would lose its top bits when
    // shifted by three.
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = (value << 3) | static_cast<uint64_t>(p[i] - '0');
  }
  // A field of only spaces or NULs has no digits and is unreadable rather than zero.
  if (i == first) return std::nullopt;
  for (; i < len; ++i) {
    if (p[i] != ' ' && p[i] != 0) return std::nullopt;
  }
  return value;
}

// GNU base-256: the field is a big-endian two's complement number once the marker bit (the top
// bit of the first byte) is replaced by the sign bit (the next one). Fails unless it fits in 64
// bits.
std::optional<uint64_t> base256_bits(const uint8_t* p, size_t len, bool& negative) {
  negative = (p[0] & 0x40) != 0;
  const uint8_t fill = negative ? 0xFF : 0x00;
  // Only the last eight bytes can carry the 64-bit value. Every byte before them must be pure sign
  // extension. In the 12-byte size field, bytes 0 to 3 must equal `fill`.
  const size_t high = len > 8 ? len - 8 : 0;
  for (size_t i = 0; i < high; ++i) {
    // Dropping the marker bit and setting bit 7 to the sign turns the first byte into an ordinary
    // two's complement byte. For a positive field, a first byte of 0x80 becomes 0x00.
    const uint8_t b = i == 0 ? static_cast<uint8_t>((p[0] & 0x7F) | (negative ? 0x80 : 0)) : p[i];
    if (b != fill) return std::nullopt;
  }
  // Starting from all ones for a negative value sign-extends a field shorter than eight bytes. For
  // longer fields, the starting bits are shifted out entirely.
  uint64_t bits = negative ? UINT64_MAX : 0;
  for (size_t i = high; i < len; ++i) {
    const uint8_t b = i == 0 ? static_cast<uint8_t>((p[0] & 0x7F) | (negative ? 0x80 : 0)) : p[i];
    bits = (bits << 8) | b;
  }
  return bits;
}

std::optional<uint64_t> parse_unsigned(const uint8_t* p, size_t len) {
  if ((p[0] & 0x80) == 0) return parse_octal(p, len);
  bool negative = false;
  auto bits = base256_bits(p, len, negative);
  // Sizes and modes cannot be negative, so a negative base-256 value is refused.
  if (!bits || negative) return std::nullopt;
  return bits;
}

std::optional<int64_t> parse_signed(const uint8_t* p, size_t len) {
  if ((p[0] & 0x80) == 0) {
    auto v = parse_octal(p, len);
    if (!v || *v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(*v);
  }
  bool negative = false;
  auto bits = base256_bits(p, len, negative);
  if (!bits) return std::nullopt;
  const auto v = static_cast<int64_t>(*bits);
  // If the 64 bits, read as signed, disagree in sign with the field's sign, the value did not fit
  // in an int64_t.
  if ((v < 0) != negative) return std::nullopt;
  return v;
}

bool checksum_matches(const uint8_t* h) {
  auto stored = parse_octal(h + CHKSUM, CHKSUM_LEN);
  if (!stored) return false;
  uint64_t unsigned_sum = 0;
  int64_t signed_sum = 0;
  for (size_t i = 0; i < BLOCK; ++i) {
    // The tar rule counts the checksum field itself as eight spaces.
    const bool in_field = i >= CHKSUM && i < CHKSUM + CHKSUM_LEN;
    const uint8_t b = in_field ? ' ' : h[i];
    unsigned_sum += b;
    signed_sum += static_cast<int8_t>(b);
  }
  // Some old writers summed signed bytes.
  return *stored == unsigned_sum || static_cast<int64_t>(*stored) == signed_sum;
}

std::optional<uint64_t> parse_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<uint64_t>(c - '0');
    // Checks that value * 10 + d still fits before computing it.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// "[-]seconds[.fraction]"
std::optional<TarTime> parse_pax_time(std::string_view s) {
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  const size_t dot = s.find('.');
  auto secs = parse_decimal(s.substr(0, dot));
  // The cap of INT64_MAX − 1 keeps the negative case below, −secs − 1, inside int64_t.
  if (!secs || *secs > static_cast<uint64_t>(INT64_MAX) - 1) return std::nullopt;
  uint32_t ns = 0;
  if (dot != std::string_view::npos) {
    std::string_view frac = s.substr(dot + 1);
    // Each fraction digit is weighted from tenths of a second down. From the tenth digit on,
    // `scale` has reached 0 and further digits add nothing. For example, ".5" gives 500000000 ns.
    uint32_t scale = 100000000;
    for (char c : frac) {
      if (c < '0' || c > '9') return std::nullopt;
      ns += static_cast<uint32_t>(c - '0') * scale;
      scale /= 10;
    }
  }
  TarTime t;
  if (!negative) {
    t.seconds = static_cast<int64_t>(*secs);
    t.nanoseconds = ns;
  } else if (ns == 0) {
    t.seconds = -static_cast<int64_t>(*secs);
  } else {
    // A negative time with a fraction is kept as a lower whole second plus a positive fraction.
    // "-1.25" becomes −2 seconds and 750000000 ns.
    t.seconds = -static_cast<int64_t>(*secs) - 1;
    t.nanoseconds = 1000000000 - ns;
  }
  return t;
}

struct Pending {
  // Lets `next` refuse an extension header that the archive's end follows with no entry for it.
  bool any = false;  // an extension header waits for its entry
  std::optional<std::string> long_name;
  std::optional<std::string> pax_path;
  std::optional<uint64_t> pax_size;
  std::optional<TarTime> pax_mtime;
};

// A path from a pax record: any bytes but NUL.
std::optional<std::string> parse_pax_path(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(s);
}

// A pax record's value for `field`: an empty one gives the entry its own header's value back (no
// override); else the value parsed, or `refusal` when it does not parse.
template <typename T, typename Parse>
Status set_pax_value(std::optional<T>& field, std::string_view value, Parse parse,
                     const char* refusal) {
  // For example, "path=" with no value drops an earlier pax path, and the ustar or long name
  // applies again.
  if (value.empty()) {
    field.reset();
    return {};
  }
  std::optional<T> parsed = parse(value);
  if (!parsed) return err(refusal);
  field = std::move(parsed);
  return {};
}

// Records "<length> <key>=<value>\n". Only path, size and mtime matter here; every record must
// be well formed.
Status parse_pax(std::string_view data, Pending* apply_to) {
  size_t pos = 0;
  while (pos < data.size()) {
    size_t i = pos;
    uint64_t len = 0;
    while (i < data.size() && data[i] >= '0' && data[i] <= '9') {
      len = len * 10 + static_cast<uint64_t>(data[i] - '0');
      // Stops as soon as the length exceeds the data, so a long run of digits cannot overflow
      // `len`.
      if (len > data.size()) return err("bad pax record length");
      ++i;
    }
    if (i == pos || i >= data.size() || data[i] != ' ') return err("bad pax record");
    // The record must lie within the data and end in '\n'. `pos + len >= i + 3` leaves at least
    // one byte for the key and value. For example, "11 path=ab\n" has len 11, its space at offset
    // 2, and a kv of "path=ab".
    if (len > data.size() - pos || pos + len < i + 3 || data[pos + len - 1] != '\n') {
      return err("bad pax record");
    }
    const std::string_view kv = data.substr(i + 1, pos + len - 1 - (i + 1));
    pos += len;
    const size_t eq = kv.find('=');
    if (eq == std::string_view::npos || eq == 0) return err("bad pax record");
    const std::string_view key = kv.substr(0, eq);
    const std::string_view value = kv.substr(eq + 1);
    // Global headers pass a null `apply_to`: their records are checked for form only.
    if (!apply_to) continue;
    Status applied;
    if (key == "path") {
      applied = set_pax_value(apply_to->pax_path, value, parse_pax_path, "bad pax path");
    } else if (key == "size") {
      applied = set_pax_value(apply_to->pax_size, value, parse_decimal, "bad pax size");
    } else if (key == "mtime") {
      applied = set_pax_value(apply_to->pax_mtime, value, parse_pax_time, "bad pax mtime");
    }
    // Keys other than path, size and mtime leave `applied` in its default success and are skipped.
    if (!applied) return applied;
  }
  return {};
}

}  // namespace

// The reader only borrows `in`, which must outlive it. The buffer is allocated once for the
// reader's life.
TarReader::TarReader(ByteReader& in) : in_(in), buf_(new uint8_t[BUF_SIZE]) {}

Result<bool> TarReader::read_exact(uint8_t* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    auto n = in_.read(buf + got, len - got);
    if (!n) return n.error();
    if (*n == 0) {
      // Ending before any byte is a clean end and returns false. Ending partway through the block
      // is a truncated archive.
      if (got == 0) return false;
      return err("the archive ends early");
    }
    got += *n;
  }
  return true;
}

Status TarReader::skip(uint64_t len) {
  while (len > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(len, BUF_SIZE));
    auto n = in_.read(buf_.get(), want);
    if (!n) return n.error();
    if (*n == 0) return err("the archive ends early");
    // Short reads are fine: the loop reads until `len` bytes have been consumed.
    len -= *n;
  }
  return {};
}

Result<std::string> TarReader::read_meta(uint64_t size) {
  // The cap is checked before the string is allocated, so a huge size field cannot force a huge
  // allocation.
  if (size > MAX_META_BYTES) return err("an extended header is too long");
  std::string data(static_cast<size_t>(size), '\0');
  if (size > 0) {
    auto got = read_exact(reinterpret_cast<uint8_t*>(data.data()), data.size());
    if (!got) return got.error();
    if (!*got) return err("the archive ends early");
  }
  if (Status st = skip(padding_for(size)); !st) return st.error();
  return data;
}

Status TarReader::finish_entry() {
  // Without a known data size there is no way to find the next header, so reading stops here.
  if (!size_known_) return err("the previous entry has no size");
  Status st = skip(data_left_);
  // Padding is skipped only when the data skip succeeded. Both counters are cleared either way,
  // but an error from here makes `next` set `failed_`.
  if (st) st = skip(padding_left_);
  data_left_ = padding_left_ = 0;
  return st;
}

Result<std::optional<TarEntry>> TarReader::next() {
  // Every error path in `next` goes through this lambda, so one failure stops all later calls.
  auto fail = [this](Error e) -> Result<std::optional<TarEntry>> {
    failed_ = true;
    return e;
  };
  if (failed_) return err("the archive reader stopped after an error");
  if (ended_) return std::optional<TarEntry>();
  // Unread data and padding of the previous entry are skipped first, so the stream stands at a
  // header boundary.
  if (Status st = finish_entry(); !st) return fail(st.error());

  Pending pending;
  uint8_t h[BLOCK];
  for (;;) {
    auto got = read_exact(h, BLOCK);
    if (!got) return fail(got.error());
    // The first all-zero block or a clean end of input ends the archive. Any second zero block is
    // never read.
    const bool zero_block = *got && std::all_of(h, h + BLOCK, [](uint8_t b) { return b == 0; });
    if (!*got || zero_block) {
      if (pending.any) return fail(err("an extended header has no entry"));
      ended_ = true;
      return std::optional<TarEntry>();
    }
    if (!checksum_matches(h)) return fail(err("bad header checksum"));

    const char type = static_cast<char>(h[TYPEFLAG]);
    const std::optional<uint64_t> size = parse_unsigned(h + SIZE, SIZE_LEN);
    // L (long name), K (long link), x (pax) and g (global pax) headers describe the next entry or
    // the archive. The loop continues until an ordinary header arrives.
    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      if (!size) return fail(err("bad extended header size"));
      auto data = read_meta(*size);
      if (!data) return fail(data.error());
      if (type == 'L') {
        pending.long_name = std::string(
            text_field(reinterpret_cast<const uint8_t*>(data->data()), 0, data->size()));
        pending.any = true;
      } else if (type == 'K') {
        pending.any = true;  // link targets are of no use here
      } else if (type == 'x') {
        if (Status st = parse_pax(*data, &pending); !st) return fail(st.error());
        pending.any = true;
      } else if (Status st = parse_pax(*data, nullptr); !st) {
        return fail(st.error());  // global records are checked but not applied
      }
      continue;
    }

    TarEntry e;
    e.type = type;
    e.header_size = size;
    // A pax size wins, so an entry whose header size is unreadable still has a size when a pax
    // header gave one.
    e.data_size = pending.pax_size ? pending.pax_size : size;
    if (pending.pax_path) {
      e.path = std::move(*pending.pax_path);
    } else if (pending.long_name) {
      e.path = std::move(*pending.long_name);
    } else {
      // Only the exact six bytes "ustar\0" enable the prefix field. Under any other magic, those
      // bytes are not read as a prefix.
      const bool posix_ustar = std::memcmp(h + MAGIC, "ustar\0", 6) == 0;
      const std::string_view prefix = text_field(h, PREFIX, PREFIX_LEN);
      const std::string_view name = text_field(h, NAME, NAME_LEN);
      if (posix_ustar && !prefix.empty()) {
        e.path.reserve(prefix.size() + 1 + name.size());
        e.path.append(prefix).append("/").append(name);
      } else {
        e.path = std::string(name);
      }
    }
    // A mode that is unreadable or wider than 32 bits leaves `mode` empty rather than truncated.
    if (auto mode = parse_unsigned(h + MODE, MODE_LEN); mode && *mode <= UINT32_MAX) {
      e.mode = static_cast<uint32_t>(*mode);
    }
    if (pending.pax_mtime) {
      e.mtime = pending.pax_mtime;
    } else if (auto secs = parse_signed(h + MTIME, MTIME_LEN)) {
      e.mtime = TarTime{*secs, 0};
    }
    // With no data size, the next call to `next` fails in `finish_entry`.
    size_known_ = e.data_size.has_value();
    data_left_ = e.data_size.value_or(0);
    // Padding follows the size in effect, so a pax size also decides the padding.
    padding_left_ = padding_for(data_left_);
    return std::optional<TarEntry>(std::move(e));
  }
}

Result<std::span<const uint8_t>> TarReader::read_data() {
  if (failed_) return err("the archive reader stopped after an error");
  // All data has been read. The padding is still left for `finish_entry` to skip.
  if (data_left_ == 0) return std::span<const uint8_t>();
  const size_t want = static_cast<size_t>(std::min<uint64_t>(data_left_, BUF_SIZE));
  auto n = in_.read(buf_.get(), want);
  // A zero read while data remains means the archive was cut short, and the reader stops for good.
  if (!n || *n == 0) {
    failed_ = true;
    if (!n) return n.error();
    return err("the archive ends inside an entry");
  }
  data_left_ -= *n;
  return std::span<const uint8_t>(buf_.get(), *n);
}

}  // namespace velto::updater
