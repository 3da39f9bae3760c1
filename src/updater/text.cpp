/*
 * Returns the last line of a text after dropping one trailing line break and any carriage return
 * before it, so "a\nb\r\n" gives "b".
 */
#include "updater/text.h"

namespace velto::updater {
std::optional<std::string_view> last_line(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.back() == '\n') {
    text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  const size_t nl = text.rfind('\n');
  return nl == std::string_view::npos ? text : text.substr(nl + 1);
}

}  // namespace velto::updater
