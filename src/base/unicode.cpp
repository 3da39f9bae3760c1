#include "base/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <climits>

namespace velto::unicode {

char32_t decode_next(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos++);
  if (lead < 0x80) return lead;

  size_t needed = 0;
  char32_t cp = 0;
  // Bounds of the first continuation byte; they rule out overlong forms, surrogates and values
  // above U+10FFFF. Later continuation bytes are 0x80..0xBF.
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
    needed = 2;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
    needed = 3;
    cp = lead & 0x07;
  } else {
    return REPLACEMENT_CHARACTER;
  }
  for (size_t i = 0; i < needed; ++i) {
    // A byte that does not continue the sequence ends it; that byte starts the next character.
    if (pos >= text.size() || byte(pos) < lower || byte(pos) > upper) return REPLACEMENT_CHARACTER;
    cp = (cp << 6) | (byte(pos++) & 0x3F);
    lower = 0x80;
    upper = 0xBF;
  }
  return cp;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) out.push_back(decode_next(text, pos));
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = REPLACEMENT_CHARACTER;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t start = pos;
    const char32_t c = decode_next(bytes, pos);
    const std::string_view sequence = bytes.substr(start, pos - start);
    // U+FFFD comes from an invalid sequence unless the text held a U+FFFD itself.
    if (c == REPLACEMENT_CHARACTER && sequence != "\xEF\xBF\xBD") {
      append_utf8(out, c);
    } else {
      out.append(sequence);
    }
  }
  return out;
}

bool is_well_formed_utf8(std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t start = pos;
    if (decode_next(bytes, pos) == REPLACEMENT_CHARACTER &&
        bytes.substr(start, pos - start) != "\xEF\xBF\xBD") {
      return false;
    }
  }
  return true;
}

size_t scalar_count(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) decode_next(text, pos);
  return count;
}

namespace {

// ICU takes code points as signed 32-bit values; anything above U+10FFFF has no properties.
UChar32 to_icu(char32_t c) {
  return c > 0x10FFFF ? -1 : static_cast<UChar32>(c);
}

}  // namespace

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(to_icu(c), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(to_icu(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  return u_getIntPropertyValue(to_icu(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_alphanumeric(char32_t c) {
  return is_alphabetic(c) || is_numeric(c);
}

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::string_view trim_white_space(std::string_view text) {
  const auto white_at = [&](size_t pos, size_t& next) {
    const char32_t c = decode_next(text, pos);
    next = pos;
    return is_white_space(c);
  };
  size_t start = 0;
  for (size_t next = 0; start < text.size() && white_at(start, next);) start = next;
  size_t end = text.size();
  while (end > start) {
    // The last character starts at most three bytes back, at a byte that is no continuation.
    size_t lead = end - 1;
    while (lead > start && end - lead < 4 &&
           (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
      --lead;
    }
    size_t next = 0;
    if (!white_at(lead, next) || next != end) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

std::string to_lower(std::string_view text) {
  // ICU strings are indexed by int32, so huge text is lower-cased in chunks cut at a character
  // boundary (the casing context of a final sigma does not reach across such a cut).
  constexpr size_t MAX_CHUNK = INT_MAX / 4;
  const auto is_continuation = [&](size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t len = text.size();
    if (len > MAX_CHUNK) {
      // A sequence is at most four bytes long: a cut before its lead byte is at most 3 back.
      len = MAX_CHUNK;
      for (size_t back = 0; back < 3 && is_continuation(len); ++back) --len;
      if (is_continuation(len)) len = MAX_CHUNK;
    }
    const std::string chunk = sanitize_utf8(text.substr(0, len));
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(chunk);
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(out);
    text.remove_prefix(len);
  }
  return out;
}

}  // namespace velto::unicode
