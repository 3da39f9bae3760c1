/*
 * Turns a page's title into the window title. clean_window_title normalises the text, gives the
 * bare product name for empty or sign-in titles, and removes the product-name decoration through
 * page_part. It then truncates the page part so the suffix fits within TITLE_MAX_CHARS and appends
 * the suffix. apply_window_title applies the result only for https pages on allowed hosts. Text is
 * handled as UTF-32, so sizes count scalar values.
 */
#include "lib/window_title.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/unicode.h"

namespace velto::lib {

namespace {

using unicode::decode_utf8;
using unicode::encode_utf8;

bool is_trimmed(char32_t c) {
  return unicode::is_white_space(c) || TITLE_TRIM_CHARS.find(c) != std::u32string_view::npos;
}

// Control characters removed without a trace; runs of white space become one space; the ends
// trimmed of white space and separator marks.
std::u32string normalise(std::string_view page_title) {
  std::u32string joined;
  bool gap = false;
  for (char32_t c : decode_utf8(page_title)) {
    // The control test runs first, so a character that is both control and white space is dropped
    // without making a gap.
    if (unicode::is_control(c)) continue;
    if (unicode::is_white_space(c)) {
      gap = true;
      continue;
    }
    // A pending gap becomes one space only between kept characters, so leading and trailing white
    // space vanish.
    if (gap && !joined.empty()) joined.push_back(U' ');
    gap = false;
    joined.push_back(c);
  }
  return std::u32string(trim_title_separators(joined));
}

bool contains_sign_in(const std::u32string& text) {
  // Lower-cased, so "Sign In" anywhere in the title matches.
  return unicode::to_lower(encode_utf8(text)).find("sign in") != std::string::npos;
}

struct Occurrence {
  size_t position;
  size_t length;
};

// Every occurrence of every separator; one separator's occurrences do not overlap.
std::vector<Occurrence> separator_occurrences(std::u32string_view text) {
  std::vector<Occurrence> found;
  for (std::u32string_view separator : TITLE_SEPARATORS) {
    for (size_t at = text.find(separator); at != std::u32string_view::npos;
         at = text.find(separator, at + separator.size())) {
      found.push_back({at, separator.size()});
    }
  }
  std::sort(found.begin(), found.end(),
            [](const Occurrence& a, const Occurrence& b) { return a.position < b.position; });
  return found;
}

// APP_NAME is ASCII: each of its characters is one code point.
bool is_bare_app_name(std::u32string_view text) {
  return text.size() == APP_NAME.size() &&
         std::equal(APP_NAME.begin(), APP_NAME.end(), text.begin());
}

// The page's part of the title with the product-name decoration removed, or none when the whole
// title is the product name.
std::optional<std::u32string> page_part(std::u32string text) {
  const std::vector<Occurrence> occurrences = separator_occurrences(text);
  // Walks from the rightmost separator, so the last one followed by the product name decides: "A -
  // B | Velto" gives "A - B".
  for (auto it = occurrences.rbegin(); it != occurrences.rend(); ++it) {
    // starts_with_app_name rejects a following letter or digit, so "Inbox | Veltomail" is not
    // decoration.
    if (!starts_with_app_name(std::u32string_view(text).substr(it->position + it->length))) {
      continue;
    }
    std::u32string_view cut =
        trim_title_separators(std::u32string_view(text).substr(0, it->position));
    // "Velto | Velto" gives none rather than a page part that is only the product name.
    if (cut.empty() || is_bare_app_name(cut)) return std::nullopt;
    return std::u32string(cut);
  }
  if (is_bare_app_name(text)) return std::nullopt;
  // The product name followed by a separator at the start, as in "Velto - Inbox", gives the bare
  // name rather than "Inbox".
  if (starts_with_app_name(text)) {
    const std::u32string_view rest = std::u32string_view(text).substr(APP_NAME.size());
    for (std::u32string_view separator : TITLE_SEPARATORS) {
      if (rest.substr(0, separator.size()) == separator) return std::nullopt;
    }
  }
  return text;
}

}  // namespace

std::u32string_view trim_title_separators(std::u32string_view text) {
  while (!text.empty() && is_trimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_trimmed(text.back())) text.remove_suffix(1);
  return text;
}

bool starts_with_app_name(std::u32string_view text) {
  if (!is_bare_app_name(text.substr(0, APP_NAME.size()))) return false;
  // "Velto2" is false; "Velto:" and "Velto" alone are true.
  return text.size() == APP_NAME.size() || !unicode::is_alphanumeric(text[APP_NAME.size()]);
}

std::string clean_window_title(std::string_view page_title) {
  const std::string bare(APP_NAME);
  std::u32string text = normalise(page_title);
  // The sign-in test runs before any decoration is removed.
  if (text.empty() || contains_sign_in(text)) return bare;
  std::optional<std::u32string> page = page_part(std::move(text));
  if (!page) return bare;

  const size_t suffix_chars = unicode::scalar_count(TITLE_SUFFIX);
  // budget = 80 - 8 = 72; a 100-character page becomes 71 characters plus an ellipsis, and with
  // the suffix the title is 80.
  const size_t budget = TITLE_MAX_CHARS - suffix_chars;
  if (page->size() > budget) {
    page->resize(budget - 1);
    while (!page->empty() && unicode::is_white_space(page->back())) page->pop_back();
    page->push_back(TITLE_ELLIPSIS);
  }
  return encode_utf8(*page) + std::string(TITLE_SUFFIX);
}

Status apply_window_title(const shell::Window& window, const AllowedHosts& hosts,
                          std::string_view page_title) {
  Result<Url> address = window.url();
  // A non-https or unreadable address returns success and leaves the title unchanged.
  if (!address || address->scheme() != "https") return {};
  const std::string_view host = address->hostname();
  // Exact match against the list built at setup.
  if (std::find(hosts.hosts.begin(), hosts.hosts.end(), host) == hosts.hosts.end()) return {};
  return window.set_title(clean_window_title(page_title));
}

}  // namespace velto::lib
