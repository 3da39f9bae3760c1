/*
 * Fills a buffer from getrandom, retrying after interrupts and short reads, then writes each byte
 * as two lower-case hex digits, high nibble first; a count of 0 gives an empty string.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace velto {

std::optional<std::string> random_hex(size_t count) {
  std::vector<unsigned char> bytes(count);
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<size_t>(n);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (unsigned char b : bytes) {
    text.push_back(HEX[b >> 4]);
    text.push_back(HEX[b & 0xF]);
  }
  return text;
}

}  // namespace velto
