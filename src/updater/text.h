// Text helpers for what the verification tools print.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto::updater {

// Re-encodes bytes as UTF-8, each invalid sequence (maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Removes Unicode white space (the White_Space property) from both ends of valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// The last line of a text split after each line break, without its line break and a carriage
// return before it; none when the text is empty.
std::optional<std::string_view> last_line(std::string_view text);

}  // namespace velto::updater
