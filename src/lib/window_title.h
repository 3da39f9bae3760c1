// The window's title from the page's title: only the application's own pages change it; the
// title's characters and white space are normalised, sign-in and empty titles give the bare
// product name, the product-name decoration pages put around their titles is removed, and the
// application's own suffix is added within 80 characters. Characters are Unicode scalar values.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "lib/states.h"
#include "shell/window.h"

namespace velto::lib {

inline constexpr std::string_view APP_NAME = "Velto";
// Trimmed from both ends of a title besides white space.
inline constexpr std::u32string_view TITLE_TRIM_CHARS = U"|-\u2013\u2014\u00B7";
// The separators pages put between their title and the product name, in the order tried.
inline constexpr std::array<std::u32string_view, 5> TITLE_SEPARATORS = {U" | ", U" - ", U" \u2013 ",
                                                                        U" \u2014 ", U" \u00B7 "};
inline constexpr std::string_view TITLE_SUFFIX = " - Velto";
inline constexpr size_t TITLE_MAX_CHARS = 80;
inline constexpr char32_t TITLE_ELLIPSIS = U'\u2026';

// The text without every leading and trailing character that is white space or in
// TITLE_TRIM_CHARS.
std::u32string_view trim_title_separators(std::u32string_view text);
// The text's first five characters are "Velto" and the next one, if any, is not alphanumeric.
bool starts_with_app_name(std::u32string_view text);

// The window title for a page's title (every text gives one).
std::string clean_window_title(std::string_view page_title);

// Sets the window's title from the page's title when the window's web view shows an https page
// on an allowed host; otherwise, or when its address cannot be read, nothing changes. Fails only
// when the title message cannot be posted.
Status apply_window_title(const shell::Window& window, const AllowedHosts& hosts,
                          std::string_view page_title);

}  // namespace velto::lib
