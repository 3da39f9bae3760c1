// Text helpers for what the verification tools print.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto::updater {

// The last line of a text split after each line break, without its line break and a carriage
// return before it; none when the text is empty.
std::optional<std::string_view> last_line(std::string_view text);

}  // namespace velto::updater
