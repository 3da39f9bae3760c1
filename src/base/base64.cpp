/*
 * Converts between bytes and standard padded base64. Decoding takes four characters at a time,
 * packs them into a 24-bit group and emits three bytes, one fewer for each "=". Encoding packs
 * three bytes per group and pads the last one or two.
 */
#include "base/base64.h"

namespace velto {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::vector<uint8_t>> decode_base64(std::string_view text) {
  // A length such as 5 fails at once; empty text decodes to an empty vector.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    uint32_t group = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // "=" counts as padding only in the third or fourth place of the last group; any character
      // after an "=" then fails through pad > 0.
      if (c == '=' && last && j >= 2) {
        ++pad;
        // Shifting for each "=" keeps the bytes at the same bit positions. For "QQ==", Q is 16, so
        // two characters give (16 << 6) | 16 = 1040; two pad shifts give 1040 << 12 = 0x410000,
        // one byte 0x41 with low bits zero.
        group <<= 6;
        continue;
      }
      const int v = value_of(c);
      if (v < 0 || pad > 0) return std::nullopt;
      group = (group << 6) | static_cast<uint32_t>(v);
    }
    // The bits that padding leaves over must be zero, so one byte string has one text.
    if ((pad == 1 && (group & 0xFF) != 0) || (pad == 2 && (group & 0xFFFF) != 0)) {
      return std::nullopt;
    }
    out.push_back(static_cast<uint8_t>(group >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>((group >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<uint8_t>(group & 0xFF));
  }
  return out;
}

std::string encode_base64(std::span<const uint8_t> data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(ALPHABET[(group >> shift) & 0x3F]);
  }
  // One leftover byte gives two characters and "==", two leftover bytes give three characters and
  // "=".
  const size_t left = data.size() - i;
  if (left > 0) {
    uint32_t group = uint32_t{data[i]} << 16;
    if (left == 2) group |= uint32_t{data[i + 1]} << 8;
    out.push_back(ALPHABET[(group >> 18) & 0x3F]);
    out.push_back(ALPHABET[(group >> 12) & 0x3F]);
    out.push_back(left == 2 ? ALPHABET[(group >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace velto
