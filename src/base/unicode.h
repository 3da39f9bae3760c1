// Unicode helpers on UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velto::unicode {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Decodes the character at `pos` in `text` (pos < text.size()) and moves `pos` past it. An invalid
// sequence yields U+FFFD and moves past its maximal subpart (at least one byte).
char32_t decode_next(std::string_view text, size_t& pos);

// Decodes UTF-8; every invalid sequence becomes U+FFFD (maximal subpart rule).
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);
// Surrogates and values above U+10FFFF are not scalar values and are written as U+FFFD.
void append_utf8(std::string& out, char32_t c);
// Re-encodes text with invalid sequences replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);
// True when the bytes hold no invalid sequence (sanitize_utf8 would return them unchanged).
bool is_well_formed_utf8(std::string_view bytes);

// Number of scalar values in valid UTF-8 (invalid sequences count as U+FFFD would).
size_t scalar_count(std::string_view text);

bool is_white_space(char32_t c);   // White_Space property
bool is_alphabetic(char32_t c);    // Alphabetic property
bool is_numeric(char32_t c);       // Numeric_Type other than None
bool is_alphanumeric(char32_t c);  // Alphabetic or Numeric
bool is_control(char32_t c);       // U+0000..U+001F, U+007F..U+009F

// `text` without the white space (White_Space property) at either end; invalid sequences are
// not white space.
std::string_view trim_white_space(std::string_view text);

// Full (context-sensitive) lower-casing of UTF-8 text.
std::string to_lower(std::string_view text);

}  // namespace velto::unicode
