// The basic URL parser and serialiser. The parser writes the serialised URL straight into href_
// in one pass over the input and records where each component starts and ends; relative
// references copy the needed prefix of the base URL's href_. Hosts that are plain ASCII domains
// are lower-cased in place; only other domains go through ICU's UTS #46 processing.
#include "base/url.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <cstring>

#include "base/ascii.h"
#include "base/unicode.h"

namespace velto {

namespace {

// Url::parse trims outer controls and spaces, drops tabs and newlines, repairs ill-formed UTF-8,
// and hands the result to UrlBuilder. UrlBuilder's state methods pass control to one another, and
// each appends its component to href_ and records that component's end offset. A state that
// rejects the input returns fail(reason), and run() turns that reason into the error. A host is
// one of three kinds: a bracketed IPv6 address, an opaque host for non-special schemes, or a
// domain, which becomes IPv4 when its last label is numeric. The Url accessors only slice href_ by
// the recorded offsets.
enum SchemeType : uint8_t {
  OTHER_SCHEME = 0,
  HTTP_SCHEME,
  HTTPS_SCHEME,
  WS_SCHEME,
  WSS_SCHEME,
  FTP_SCHEME,
  FILE_SCHEME,
};

// Switches on the length first, so at most two string compares run. The scheme must already be
// lower-case; with_scheme folds it before calling. Every unlisted scheme, "blob" among them, is
// OTHER_SCHEME and therefore not special.
SchemeType scheme_type(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return WS_SCHEME;
      break;
    case 3:
      if (scheme == "wss") return WSS_SCHEME;
      if (scheme == "ftp") return FTP_SCHEME;
      break;
    case 4:
      if (scheme == "http") return HTTP_SCHEME;
      if (scheme == "file") return FILE_SCHEME;
      break;
    case 5:
      if (scheme == "https") return HTTPS_SCHEME;
      break;
    default:
      break;
  }
  return OTHER_SCHEME;
}

// FILE_SCHEME and OTHER_SCHEME have no default. host_state compares this result with the parsed
// port, and an empty optional never equals a number, so for those schemes any given port is kept.
std::optional<uint16_t> default_port_of(uint8_t type) {
  switch (type) {
    case HTTP_SCHEME:
    case WS_SCHEME:
      return 80;
    case HTTPS_SCHEME:
    case WSS_SCHEME:
      return 443;
    case FTP_SCHEME:
      return 21;
    default:
      return std::nullopt;
  }
}

// ---------------------------------------------------------------------------------------------
// Character classes and percent-encode sets.

using ByteSet = std::array<bool, 256>;

constexpr ByteSet make_c0_control_set() {
  ByteSet set{};
  // Marks bytes below 0x20 and above 0x7E. DEL and every byte of a multi-byte UTF-8 sequence are
  // therefore escaped, one byte at a time, by every set built from this one.
  for (int i = 0; i < 256; ++i) set[i] = i < 0x20 || i > 0x7E;
  return set;
}

// Takes the set by value and returns the widened copy, so the constants below are built at compile
// time as a chain. Each set contains the one it is made from; USERINFO_SET holds all of PATH_SET,
// QUERY_SET and C0_CONTROL_SET.
constexpr ByteSet with(ByteSet set, std::string_view extra) {
  for (char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}

constexpr ByteSet C0_CONTROL_SET = make_c0_control_set();
constexpr ByteSet FRAGMENT_SET = with(C0_CONTROL_SET, " \"<>`");
constexpr ByteSet QUERY_SET = with(C0_CONTROL_SET, " \"#<>");
constexpr ByteSet SPECIAL_QUERY_SET = with(QUERY_SET, "'");
constexpr ByteSet PATH_SET = with(QUERY_SET, "?`{}");
constexpr ByteSet USERINFO_SET = with(PATH_SET, "/:;=@[\\]^|");

constexpr ByteSet make_forbidden_host_set() {
  ByteSet set{};
  // The explicit length 17 is needed because the literal starts with a NUL byte; a string_view
  // built from the literal alone would stop there and be empty.
  for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17))
    set[static_cast<unsigned char>(c)] = true;
  return set;
}

// Domains are stricter than opaque hosts: every C0 control, '%' and DEL are added to the forbidden
// host bytes.
constexpr ByteSet make_forbidden_domain_set() {
  ByteSet set = make_forbidden_host_set();
  for (int i = 0; i < 0x20; ++i) set[i] = true;
  set['%'] = true;
  set[0x7F] = true;
  return set;
}

constexpr ByteSet FORBIDDEN_HOST_SET = make_forbidden_host_set();
constexpr ByteSet FORBIDDEN_DOMAIN_SET = make_forbidden_domain_set();

constexpr char UPPER_HEX[] = "0123456789ABCDEF";

// Byte classes for copying path segments: where a segment ends and what is percent-encoded.
constexpr uint8_t ENCODE = 1;        // in the path percent-encode set
constexpr uint8_t STOP = 2;          // '/', '?', '#'
constexpr uint8_t SPECIAL_STOP = 4;  // '\\', a separator in special URLs only

// Later assignments replace the ENCODE bit. '?' and '#' are in PATH_SET but become pure STOP. '\\'
// is SPECIAL_STOP only, so in a non-special URL path_state copies a backslash unescaped.
constexpr std::array<uint8_t, 256> make_path_classes() {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) classes[c] = PATH_SET[c] ? ENCODE : 0;
  classes['/'] = STOP;
  classes['?'] = STOP;
  classes['#'] = STOP;
  classes['\\'] = SPECIAL_STOP;
  return classes;
}

constexpr std::array<uint8_t, 256> PATH_CLASSES = make_path_classes();

// OR-ing 0x20 folds 'A'-'Z' onto 'a'-'z', and the unsigned subtraction wraps anything below 'a' to
// a large value, so one compare checks the range. E.g. 'Z' gives 0x7A - 0x61 = 25 < 26, while '@'
// gives 0x60 - 0x61, which wraps to 255.
inline bool is_alpha(char c) {
  return static_cast<unsigned char>((c | 0x20) - 'a') < 26;
}
inline bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}
// Same folding trick as is_alpha, limited to 'a'-'f'.
inline bool is_hex(char c) {
  return is_digit(c) || static_cast<unsigned char>((c | 0x20) - 'a') < 6;
}
// Only meaningful after is_hex has accepted c; other bytes give unrelated numbers.
inline int hex_value(char c) {
  return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
inline bool is_scheme_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}

// Copies each unescaped run with one append and writes every byte in `set` as '%' plus two
// upper-case hex digits. E.g. "a b", with a set holding the space, becomes "a%20b".
void append_encoded(std::string& out, std::string_view in, const ByteSet& set) {
  const char* data = in.data();
  size_t run = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    auto c = static_cast<unsigned char>(data[i]);
    if (set[c]) {
      out.append(data + run, i - run);
      const char escaped[3] = {'%', UPPER_HEX[c >> 4], UPPER_HEX[c & 15]};
      out.append(escaped, 3);
      run = i + 1;
    }
  }
  out.append(data + run, in.size() - run);
}

// A '%' is decoded only when two hex digits follow it; otherwise it is copied as is. So "%41"
// gives "A", while "%4" and "%zz" stay unchanged. The output is never longer than the input, hence
// the reserve.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// UTF-8: the parser works on bytes, which is sound once the input is well-formed UTF-8 (every
// code point it looks at is ASCII; all others are percent-encoded byte by byte). Ill-formed
// sequences become U+FFFD first, one per maximal subpart, as decoding does.

// Finds whether the input holds tabs or newlines, and whether it holds non-ASCII bytes. Eight
// bytes at a time: only words with a byte below 0x0E or above 0x7F are looked at closely.
void scan_input(std::string_view in, bool& strip, bool& non_ascii) {
  // ONES * k repeats byte k in all eight lanes, and HIGH is the top bit of each lane.
  constexpr uint64_t ONES = 0x0101010101010101ull;
  constexpr uint64_t HIGH = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= in.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, in.data() + i, 8);
    // w & HIGH catches any byte at or above 0x80. The second term is the usual test for a byte
    // below 0x0E: the subtraction borrows into the top bit of any smaller lane, and & ~w drops
    // lanes whose top bit was already set. Tab, LF and CR are all below 0x0E, so a zero result
    // means none of them and no non-ASCII byte. Any other word is rechecked byte by byte, which
    // also absorbs lanes flagged by borrows; lane order does not matter.
    if (((w & HIGH) | ((w - ONES * 0x0E) & ~w & HIGH)) == 0) continue;
    for (size_t k = i; k < i + 8; ++k) {
      char c = in[k];
      strip |= c == '\t' || c == '\n' || c == '\r';
      non_ascii |= static_cast<unsigned char>(c) >= 0x80;
    }
  }
  // Handles the last zero to seven bytes that do not fill a word.
  for (; i < in.size(); ++i) {
    char c = in[i];
    strip |= c == '\t' || c == '\n' || c == '\r';
    non_ascii |= static_cast<unsigned char>(c) >= 0x80;
  }
}

// ---------------------------------------------------------------------------------------------
// IPv4 and IPv6.

// Parses one part of an IPv4 address (decimal, 0-prefixed octal or 0x-prefixed hex). Values
// above 2^32 saturate, which is enough to reject them.
bool parse_ipv4_number(std::string_view in, uint64_t& value) {
  // An empty part fails, so parse_ipv4 rejects "1..2". A "0x" prefix selects hex; a leading 0 on a
  // part of two or more characters selects octal. "0x" alone leaves nothing to read and yields 0.
  // E.g. "0x10" gives 16, "010" gives 8, and "09" fails because 9 is not octal.
  if (in.empty()) return false;
  unsigned radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  uint64_t v = 0;
  for (char c : in) {
    unsigned d;
    if (radix == 16) {
      if (!is_hex(c)) return false;
      d = static_cast<unsigned>(hex_value(c));
    } else {
      if (!is_digit(c)) return false;
      d = static_cast<unsigned>(c - '0');
      if (d >= radix) return false;
    }
    v = v * radix + d;
    // Capping at 2^32 + 1 keeps v * 16 + 15 far from uint64 overflow, and the capped value still
    // exceeds every limit parse_ipv4 applies.
    if (v > (uint64_t{1} << 32)) v = (uint64_t{1} << 32) + 1;
  }
  value = v;
  return true;
}

// Drops one trailing dot, takes the last label, and answers yes when that label is all digits or
// parses as an IPv4 number. An empty last label, as in "a..", gives false. "example.0x1f" answers
// yes, so parse_ipv4 then rejects the host.
bool ends_in_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  size_t dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  if (digits) return true;
  uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

bool parse_ipv4(std::string_view host, uint32_t& address) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  uint64_t numbers[4];
  size_t count = 0;
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    std::string_view part =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Checked before parsing, so a fifth part fails without writing past numbers[4].
    if (count == 4) return false;
    if (!parse_ipv4_number(part, numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  uint64_t limit = uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return false;
  uint64_t value = numbers[count - 1];
  for (size_t i = 0; i + 1 < count; ++i) value += numbers[i] << (8 * (3 - i));
  address = static_cast<uint32_t>(value);
  return true;
}

void append_ipv4(std::string& out, uint32_t address) {
  char buf[16];
  char* p = buf;
  for (int shift = 24; shift >= 0; shift -= 8) {
    p = std::to_chars(p, buf + sizeof buf, (address >> shift) & 0xFF).ptr;
    if (shift) *p++ = '.';
  }
  out.append(buf, static_cast<size_t>(p - buf));
}

// Reads up to eight hex groups of at most four digits. compress holds the group index right after
// "::", and the "::" itself uses up one group, so a leading ':' must be doubled. Groups read after
// "::" are swapped to the end. E.g. "1::2": group 0 = 1, the "::" sets compress = 2, group 2 = 2,
// and one swap moves it to group 7, giving 1:0:0:0:0:0:0:2.
bool parse_ipv6(std::string_view in, uint16_t (&address)[8]) {
  for (auto& group : address) group = 0;
  size_t n = in.size();
  size_t p = 0;
  int group_index = 0;
  int compress = -1;
  auto at = [&](size_t i) { return i < n ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    ++group_index;
    compress = group_index;
  }
  while (p < n) {
    if (group_index == 8) return false;
    if (in[p] == ':') {
      if (compress != -1) return false;
      ++p;
      ++group_index;
      compress = group_index;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && p < n && is_hex(in[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    // An embedded IPv4 address needs at least one digit before the '.' and two free groups
    // (group_index at most 6). Parsing rewinds over those digits and reads exactly four decimal
    // parts, each at most 255 and without leading zeros; two parts fill one group.
    if (p < n && in[p] == '.') {
      if (length == 0) return false;
      p -= length;
      if (group_index > 6) return false;
      int numbers_seen = 0;
      while (p < n) {
        int ipv4_part = -1;
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (!is_digit(at(p))) return false;
        while (p < n && is_digit(in[p])) {
          int number = in[p] - '0';
          if (ipv4_part == -1) {
            ipv4_part = number;
          } else if (ipv4_part == 0) {
            return false;
          } else {
            ipv4_part = ipv4_part * 10 + number;
          }
          if (ipv4_part > 255) return false;
          ++p;
        }
        address[group_index] = static_cast<uint16_t>(address[group_index] * 0x100 + ipv4_part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++group_index;
      }
      if (numbers_seen != 4) return false;
      break;
    } else if (p < n && in[p] == ':') {
      ++p;
      if (p >= n) return false;
    } else if (p < n) {
      return false;
    }
    address[group_index] = static_cast<uint16_t>(value);
    ++group_index;
  }
  // Moves the groups after compress to the end, last first, and leaves zeros in their old places.
  // Without "::" exactly eight groups are required.
  if (compress != -1) {
    int swaps = group_index - compress;
    group_index = 7;
    while (group_index != 0 && swaps > 0) {
      std::swap(address[group_index], address[compress + swaps - 1]);
      --group_index;
      --swaps;
    }
  } else if (group_index != 8) {
    return false;
  }
  return true;
}

void append_ipv6(std::string& out, const uint16_t (&address)[8]) {
  // The first longest run of two or more zero groups is compressed to "::".
  int compress = -1, best_len = 1;
  // best_len starts at 1 and the compare is strict. So only runs of two or more zero groups
  // qualify, and the first of equal runs wins; a lone zero group is printed as "0".
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_len = j - i;
      compress = i;
    }
    i = j;
  }
  // ignore0 skips the rest of the compressed run. After a non-zero group only ":" is written,
  // because that group already wrote its trailing ':'. E.g. {1,0,0,0,0,0,0,2} gives "1:" + ":" +
  // "2" = "1::2".
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[4];
    // Base 16 without padding prints lower-case digits and no leading zeros, e.g. 0x00AB gives
    // "ab".
    auto end = std::to_chars(buf, buf + 4, address[i], 16).ptr;
    out.append(buf, static_cast<size_t>(end - buf));
    if (i != 7) out += ':';
  }
}

// ---------------------------------------------------------------------------------------------
// Domains.

const UIDNA* uts46() {
  // Opened once, on first use; a function-local static is initialised exactly once even with
  // concurrent callers. A failed open stores nullptr, which icu_to_ascii treats as a refused
  // domain.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* created = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? created : nullptr;
  }();
  return idna;
}

// ICU reports these even though the URL parser does not check hyphens and does not verify DNS
// lengths.
constexpr uint32_t IGNORED_IDNA_ERRORS =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// The right-to-left rules for one label: they bind labels that hold a right-to-left character
// (Bidi classes R, AL or AN). Such a label starts with R or AL, holds only R, AL, AN, EN, ES, CS,
// ET, ON, BN and NSM, ends (before trailing NSM) with R, AL, EN or AN, and does not mix EN and AN.
bool bidi_label_valid(std::string_view label) {
  // Collects the directional classes of the label's code points as one bit mask. first keeps the
  // first code point's class, and last keeps the last class other than NSM. Ill-formed UTF-8 (c <
  // 0) rejects the label; an empty label leaves the mask at 0 and passes.
  const auto* bytes = reinterpret_cast<const uint8_t*>(label.data());
  auto length = static_cast<int32_t>(label.size());
  uint32_t mask = 0;
  uint32_t first = 0;
  uint32_t last = 0;  // last class other than NSM
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
    uint32_t bit = U_MASK(u_charDirection(c));
    if (mask == 0) first = bit;
    mask |= bit;
    if (bit != U_MASK(U_DIR_NON_SPACING_MARK)) last = bit;
  }
  constexpr uint32_t R_AL = U_MASK(U_RIGHT_TO_LEFT) | U_MASK(U_RIGHT_TO_LEFT_ARABIC);
  constexpr uint32_t EN = U_MASK(U_EUROPEAN_NUMBER);
  constexpr uint32_t AN = U_MASK(U_ARABIC_NUMBER);
  // Labels with no R, AL or AN, such as the all-digit "1", are not bound by these rules.
  if ((mask & (R_AL | AN)) == 0) return true;
  constexpr uint32_t ALLOWED = R_AL | AN | EN | U_MASK(U_EUROPEAN_NUMBER_SEPARATOR) |
                               U_MASK(U_COMMON_NUMBER_SEPARATOR) |
                               U_MASK(U_EUROPEAN_NUMBER_TERMINATOR) | U_MASK(U_OTHER_NEUTRAL) |
                               U_MASK(U_BOUNDARY_NEUTRAL) | U_MASK(U_DIR_NON_SPACING_MARK);
  return (first & R_AL) != 0 && (mask & ~ALLOWED) == 0 && (last & (R_AL | EN | AN)) != 0 &&
         (mask & (EN | AN)) != (EN | AN);
}

// ICU applies the right-to-left rules to every label of a domain that has a right-to-left label,
// so it refuses "1.\u064A" for its all-digit label. URLs take such domains: the rules bind only
// the labels that hold right-to-left characters. Called when ICU's only complaint is Bidi; checks
// the labels of the mapped (Unicode) domain again.
bool bidi_labels_valid(const UIDNA* idna, std::string_view domain) {
  // Sized at three bytes per input byte plus slack. If ICU needs more, it reports a failure status
  // and the domain is refused.
  std::string unicode(domain.size() * 3 + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length =
      uidna_nameToUnicodeUTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                              unicode.data(), static_cast<int32_t>(unicode.size()), &info, &status);
  // Only the Bidi error and the ignored ones may remain; any other error makes the domain invalid
  // on its own.
  if (U_FAILURE(status) || (info.errors & ~(IGNORED_IDNA_ERRORS | UIDNA_ERROR_BIDI)) != 0) {
    return false;
  }
  unicode.resize(static_cast<size_t>(length));
  size_t start = 0;
  // Splits on '.' and checks each label in turn; empty labels pass.
  while (true) {
    size_t dot = unicode.find('.', start);
    std::string_view label(unicode.data() + start,
                           (dot == std::string::npos ? unicode.size() : dot) - start);
    if (!bidi_label_valid(label)) return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

bool icu_to_ascii(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  // The size bound keeps the length within the int32_t that ICU takes.
  if (idna == nullptr || domain.size() > (1u << 24)) return false;
  char stack[256];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  // The first attempt writes into a 256-byte stack buffer. On U_BUFFER_OVERFLOW_ERROR, length
  // holds the size needed, and the call repeats into a heap buffer of exactly that size, with info
  // and status reset.
  int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                          stack, sizeof stack, &info, &status);
  std::string heap;
  const char* result = stack;
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    heap.resize(static_cast<size_t>(length));
    UIDNAInfo retry_info = UIDNA_INFO_INITIALIZER;
    info = retry_info;
    status = U_ZERO_ERROR;
    length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                    heap.data(), length, &info, &status);
    result = heap.data();
  }
  if (U_FAILURE(status)) return false;
  uint32_t errors = info.errors & ~IGNORED_IDNA_ERRORS;
  // Falls back to the per-label check only when Bidi is the single remaining error; Bidi together
  // with anything else still refuses the domain.
  if (errors == UIDNA_ERROR_BIDI && bidi_labels_valid(idna, domain)) errors = 0;
  if (errors != 0) return false;
  // `out` grows only on success, so callers can cut back to their own start on failure.
  out.append(result, static_cast<size_t>(length));
  return true;
}

// OK means the host is already appended; NEEDS_IDNA sends the caller on to the ICU path.
enum class Domain { OK, INVALID, NEEDS_IDNA };

enum DomainClass : uint8_t { PLAIN = 0, DOT, HYPHEN, PERCENT, NON_ASCII, FORBIDDEN };

constexpr std::array<uint8_t, 256> make_domain_classes() {
  std::array<uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) {
      classes[c] = NON_ASCII;
    } else if (c == '%') {
      classes[c] = PERCENT;
    } else if (FORBIDDEN_DOMAIN_SET[c]) {
      classes[c] = FORBIDDEN;
    }
  }
  classes['.'] = DOT;
  classes['-'] = HYPHEN;
  return classes;
}

constexpr std::array<uint8_t, 256> DOMAIN_CLASSES = make_domain_classes();

// The fast path of domain to ASCII: an ASCII domain none of whose labels starts with "xn--" only
// needs lower-casing, done straight into `out`. NEEDS_IDNA (non-ASCII, an "xn--" label, or a
// percent sign when `percent_encoded`) and INVALID leave `out` as it was.
Domain append_simple_domain(std::string_view in, std::string& out, bool percent_encoded) {
  // An empty domain is invalid. The output region is sized first, so each accepted byte is written
  // straight to dest.
  if (in.empty()) return Domain::INVALID;
  size_t start = out.size();
  out.resize(start + in.size());
  char* dest = out.data() + start;
  // label is the index where the current label starts, moved past each '.'.
  size_t label = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    switch (DOMAIN_CLASSES[static_cast<unsigned char>(c)]) {
      case PLAIN:
        break;
      case DOT:
        label = i + 1;
        break;
      case HYPHEN:
        // Fires on the second '-' of a label starting with "xn--" in any case. E.g. in "a.XN--b"
        // the label starts at 2, and at i = 5 the bytes before it are '-', 'N' and 'X', so the
        // domain needs IDNA.
        if (i == label + 3 && in[i - 1] == '-' && (in[i - 2] | 0x20) == 'n' &&
            (in[i - 3] | 0x20) == 'x') {
          out.resize(start);
          return Domain::NEEDS_IDNA;
        }
        break;
      case PERCENT:
        out.resize(start);
        // parse_host passes true for raw input, where '%' may be an escape to decode first. In
        // already decoded input a '%' is invalid.
        return percent_encoded ? Domain::NEEDS_IDNA : Domain::INVALID;
      case NON_ASCII:
        out.resize(start);
        return Domain::NEEDS_IDNA;
      default:
        out.resize(start);
        return Domain::INVALID;
    }
    dest[i] = ascii_lower(c);
  }
  return Domain::OK;
}

// Domain to ASCII for a domain that is not simple: UTS #46 through ICU, then the URL's own
// checks. Appends the result to `out`, or leaves `out` as it was and returns false.
bool append_idna_domain(std::string_view domain, std::string& out) {
  // An empty result counts as failure.
  size_t start = out.size();
  if (!icu_to_ascii(domain, out) || out.size() == start) {
    out.resize(start);
    return false;
  }
  // ICU's output is checked again for forbidden domain bytes and non-ASCII bytes, since the
  // fast-path checks never ran on it.
  for (size_t i = start; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c >= 0x80 || FORBIDDEN_DOMAIN_SET[c]) {
      out.resize(start);
      return false;
    }
  }
  return true;
}

// Domain to ASCII of an already percent-decoded domain.
bool append_ascii_domain(std::string_view domain, std::string& out) {
  // A '%' here makes the domain invalid rather than sending it to ICU.
  switch (append_simple_domain(domain, out, false)) {
    case Domain::OK:
      return true;
    case Domain::INVALID:
      return false;
    case Domain::NEEDS_IDNA:
      break;
  }
  return append_idna_domain(domain, out);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The parser.

class UrlBuilder {
 public:
  // out_ is bound to url_.href_ in the initialiser list. This works because url_ is declared
  // before out_ and is constructed first. The string s_ views must outlive the builder.
  UrlBuilder(std::string_view input, const Url* base)
      : s_(input), n_(input.size()), base_(base), out_(url_.href_) {}

  Result<Url> run() {
    // Reserves room for the input, a copied base prefix and a few inserted bytes such as "//" or
    // "/.", so most parses allocate once.
    out_.reserve(n_ + (base_ ? base_->href_.size() : 0) + 8);
    bool ok = parse();
    if (!ok) return Error(error_);
    finish();
    // Moves the result out, which leaves out_ referring to a moved-from string, so run is called
    // once.
    return std::move(url_);
  }

 private:
  // Stores the reason and returns false, so a state can end with return fail(...).
  bool fail(const char* reason) {
    error_ = reason;
    return false;
  }

  // Reads past the end as '\0', which matches none of the separators the states test for, so
  // lookahead needs no bounds checks.
  char at(size_t i) const { return i < n_ ? s_[i] : '\0'; }
  bool eof(size_t i) const { return i >= n_; }
  bool is_slash(size_t i) const {
    return i < n_ && (s_[i] == '/' || (url_.special_ && s_[i] == '\\'));
  }
  bool is_file() const { return url_.scheme_type_ == FILE_SCHEME; }

  void set_scheme_type(uint8_t type) {
    url_.scheme_type_ = type;
    // Every known scheme, file included, counts as special.
    url_.special_ = type != OTHER_SCHEME;
  }

  // No host until one is parsed.
  void no_host() {
    // All authority offsets collapse to just past the ':', so username(), hostname() and host()
    // return empty slices until a host is parsed.
    uint32_t after = url_.scheme_end_ + 1;
    url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.port_end_ = after;
    url_.has_host_ = false;
    url_.port_.reset();
  }

  uint32_t size() const { return static_cast<uint32_t>(out_.size()); }

  bool parse() {
    size_t i = 0;
    // A scheme is a letter followed by letters, digits, '+', '-' or '.', ended by ':'. Anything
    // else, e.g. "1a:b" or "/x", is read relative to the base.
    if (n_ > 0 && is_alpha(s_[0])) {
      i = 1;
      while (i < n_ && is_scheme_char(s_[i])) ++i;
      if (i < n_ && s_[i] == ':') return with_scheme(i);
    }
    return without_scheme();
  }

  bool with_scheme(size_t colon) {
    // href_ is still empty, so the scheme is written from index 0, lower-cased and followed by
    // ':'.
    out_.resize(colon + 1);
    for (size_t k = 0; k < colon; ++k) out_[k] = ascii_lower(s_[k]);
    out_[colon] = ':';
    url_.scheme_end_ = static_cast<uint32_t>(colon);
    set_scheme_type(scheme_type(std::string_view(out_.data(), colon)));
    no_host();
    size_t p = colon + 1;
    if (is_file()) return file_state(p);
    if (url_.special_) {
      // With a base of the same special scheme, "http:foo" is relative to the base, and only a
      // leading "//" starts a new authority. Without such a base, any number of slashes, even
      // none, may come before the host.
      if (base_ && base_->scheme_type_ == url_.scheme_type_) {
        if (at(p) == '/' && at(p + 1) == '/') return authority(skip_slashes(p + 2));
        return relative_state(p);
      }
      return authority(skip_slashes(p));
    }
    // For non-special schemes, "//" starts an authority, "/" starts a path, and anything else is
    // an opaque path.
    if (at(p) == '/') {
      if (at(p + 1) == '/') return authority(p + 2);
      url_.path_start_ = size();
      return path_state(p + 1);
    }
    return opaque_path_state(p);
  }

  bool without_scheme() {
    if (base_ == nullptr) return fail("invalid URL");
    const Url& b = *base_;
    if (b.opaque_path_) {
      // Against a base with an opaque path, only a fragment reference is accepted. The base is
      // copied from after its ':' to the end of its query, and the offsets carry over unchanged
      // because the prefix is byte-identical.
      if (at(0) != '#' || eof(0)) return fail("invalid URL");
      copy_base_scheme(b);
      out_.append(b.href_, b.scheme_end_ + 1, b.search_end_ - b.scheme_end_ - 1);
      url_.opaque_path_ = true;
      url_.path_start_ = b.path_start_;
      url_.pathname_end_ = b.pathname_end_;
      url_.search_end_ = b.search_end_;
      url_.has_query_ = b.has_query_;
      return fragment_state(1);
    }
    copy_base_scheme(b);
    if (is_file()) return file_state(0);
    // relative_state replaces out_ with a base copy in every branch, so the scheme copied above is
    // not doubled.
    return relative_state(0);
  }

  // Skips any mix of '/' and '\\'; it is called only for special URLs, where both count as
  // slashes.
  size_t skip_slashes(size_t p) const {
    while (p < n_ && (s_[p] == '/' || s_[p] == '\\')) ++p;
    return p;
  }

  // -- copies from the base URL --------------------------------------------------------------

  void copy_base_scheme(const Url& b) {
    // assign replaces all of out_, so a state can switch to a longer base copy at any point.
    out_.assign(b.href_, 0, b.scheme_end_ + 1);
    url_.scheme_end_ = b.scheme_end_;
    set_scheme_type(b.scheme_type_);
    no_host();
  }

  // Scheme, credentials, host and port.
  void copy_base_authority(const Url& b) {
    // The base offsets are reused as they are, since out_ now equals the base href_ up to
    // port_end_.
    out_.assign(b.href_, 0, b.port_end_);
    url_.scheme_end_ = b.scheme_end_;
    set_scheme_type(b.scheme_type_);
    url_.username_end_ = b.username_end_;
    url_.host_start_ = b.host_start_;
    url_.host_end_ = b.host_end_;
    url_.port_end_ = b.port_end_;
    url_.port_ = b.port_;
    url_.has_host_ = b.has_host_;
    url_.path_start_ = size();
  }

  void copy_base_path(const Url& b) {
    copy_base_authority(b);
    out_.append(b.href_, b.path_start_, b.pathname_end_ - b.path_start_);
    // The query and fragment are not copied yet, so both ends sit at the end of the path until a
    // later state moves them.
    url_.pathname_end_ = url_.search_end_ = size();
  }

  void copy_base_query(const Url& b) {
    if (!b.has_query_) return;
    // The copy starts at the base's '?', so the separator comes with it.
    out_.append(b.href_, b.pathname_end_, b.search_end_ - b.pathname_end_);
    url_.has_query_ = true;
    url_.search_end_ = size();
  }

  // -- states --------------------------------------------------------------------------------

  bool relative_state(size_t p) {
    const Url& b = *base_;
    if (is_slash(p)) {
      // path_state writes its own '/', so it starts after the slash already seen.
      size_t r = p + 1;
      if (url_.special_ && (at(r) == '/' || at(r) == '\\')) {
        copy_base_scheme(b);
        return authority(skip_slashes(r + 1));
      }
      if (!url_.special_ && at(r) == '/') {
        copy_base_scheme(b);
        return authority(r + 1);
      }
      copy_base_authority(b);
      return path_state(r);
    }
    copy_base_path(b);
    if (eof(p)) {
      copy_base_query(b);
      return true;
    }
    if (s_[p] == '?') return query_state(p + 1);
    if (s_[p] == '#') {
      copy_base_query(b);
      return fragment_state(p + 1);
    }
    shorten_path();
    return path_state(p);
  }

  // The authority ends at the first '/', '?' or '#', or at '\\' for special URLs. The last '@'
  // splits off the credentials, so an '@' inside a password stays in it and is escaped; the first
  // ':' splits username from password.
  bool authority(size_t p) {
    out_ += "//";
    url_.has_host_ = true;
    size_t e = p;
    while (e < n_) {
      char c = s_[e];
      if (c == '/' || c == '?' || c == '#' || (c == '\\' && url_.special_)) break;
      ++e;
    }
    std::string_view auth = s_.substr(p, e - p);
    size_t at_sign = auth.rfind('@');
    if (at_sign != std::string_view::npos) {
      std::string_view userinfo = auth.substr(0, at_sign);
      size_t colon = userinfo.find(':');
      append_encoded(out_, userinfo.substr(0, colon), USERINFO_SET);
      url_.username_end_ = size();
      // An empty password writes no ':'.
      if (colon != std::string_view::npos && colon + 1 < userinfo.size()) {
        out_ += ':';
        append_encoded(out_, userinfo.substr(colon + 1), USERINFO_SET);
      }
      if (size() > url_.scheme_end_ + 3) out_ += '@';
      p += at_sign + 1;
      // Credentials with nothing after the '@' leave no host, which fails for every scheme.
      if (p == e) return fail("missing host");
    } else {
      url_.username_end_ = size();
    }
    url_.host_start_ = size();
    return host_state(p, e);
  }

  bool host_state(size_t p, size_t e) {
    bool brackets = false;
    size_t colon = std::string_view::npos;
    // Finds the port colon outside brackets, so the colons of an IPv6 literal are skipped.
    for (size_t q = p; q < e; ++q) {
      char c = s_[q];
      if (c == '[') {
        brackets = true;
      } else if (c == ']') {
        brackets = false;
      } else if (c == ':' && !brackets) {
        colon = q;
        break;
      }
    }
    size_t host_end = colon == std::string_view::npos ? e : colon;
    if (host_end == p) {
      if (colon != std::string_view::npos || url_.special_) return fail("missing host");
    } else if (!parse_host(s_.substr(p, host_end - p), !url_.special_)) {
      return false;
    }
    url_.host_end_ = size();
    if (colon != std::string_view::npos && colon + 1 < e) {
      uint32_t port = 0;
      for (size_t q = colon + 1; q < e; ++q) {
        if (!is_digit(s_[q])) return fail("invalid port");
        port = port * 10 + static_cast<uint32_t>(s_[q] - '0');
        // The check runs after each digit, so port never exceeds 655359 and cannot overflow.
        if (port > 65535) return fail("invalid port");
      }
      if (default_port_of(url_.scheme_type_) != port) {
        out_ += ':';
        char buf[8];
        auto end = std::to_chars(buf, buf + sizeof buf, port).ptr;
        out_.append(buf, static_cast<size_t>(end - buf));
        url_.port_ = static_cast<uint16_t>(port);
      }
    }
    url_.port_end_ = size();
    return path_start_state(e);
  }

  bool file_state(size_t p) {
    // Only a file base can supply a host or path to a file URL.
    const Url* file_base = base_ && base_->scheme_type_ == FILE_SCHEME ? base_ : nullptr;
    if (at(p) == '/' || at(p) == '\\') {
      size_t r = p + 1;
      // Two slashes of either kind start a file host.
      if (at(r) == '/' || at(r) == '\\') return file_host_state(r + 1);
      if (file_base) {
        copy_base_authority(*file_base);
        std::string_view base_path(file_base->href_.data() + file_base->path_start_,
                                   file_base->pathname_end_ - file_base->path_start_);
        if (!starts_with_drive_letter(r) && base_path.size() >= 3 && is_alpha(base_path[1]) &&
            base_path[2] == ':' && (base_path.size() == 3 || base_path[3] == '/')) {
          out_.append(base_path, 0, 3);
        }
      } else {
        empty_host();
      }
      return path_state(r);
    }
    if (file_base) {
      copy_base_path(*file_base);
      if (eof(p)) {
        copy_base_query(*file_base);
        return true;
      }
      if (s_[p] == '?') return query_state(p + 1);
      if (s_[p] == '#') {
        copy_base_query(*file_base);
        return fragment_state(p + 1);
      }
      // A leading drive letter replaces the whole base path; otherwise the last base segment is
      // dropped, as for other relative paths.
      if (!starts_with_drive_letter(p)) {
        shorten_path();
      } else {
        out_.resize(url_.path_start_);
      }
      return path_state(p);
    }
    empty_host();
    return path_state(p);
  }

  // This host is present but empty: "//" is written, and every authority offset and the path start
  // sit right after it.
  void empty_host() {
    out_ += "//";
    url_.has_host_ = true;
    url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.port_end_ = size();
    url_.path_start_ = size();
  }

  bool file_host_state(size_t p) {
    size_t e = p;
    while (e < n_) {
      char c = s_[e];
      if (c == '/' || c == '\\' || c == '?' || c == '#') break;
      ++e;
    }
    std::string_view host = s_.substr(p, e - p);
    empty_host();
    // A host such as "C:" or "C|" is really the first path segment, so parsing restarts at p and
    // path_state writes it as "/C:".
    if (is_windows_drive_letter(host)) return path_state(p);
    if (!host.empty()) {
      if (!parse_host(host, false)) return false;
      // "localhost" becomes the empty host; the test runs on the already lower-cased output.
      if (std::string_view(out_).substr(url_.host_start_) == "localhost") {
        out_.resize(url_.host_start_);
      }
      url_.host_end_ = url_.port_end_ = size();
    }
    return path_start_state(e);
  }

  bool path_start_state(size_t p) {
    url_.path_start_ = size();
    if (url_.special_) return path_state(is_slash(p) ? p + 1 : p);
    if (eof(p)) return true;
    if (s_[p] == '?') return query_state(p + 1);
    if (s_[p] == '#') return fragment_state(p + 1);
    return path_state(s_[p] == '/' ? p + 1 : p);
  }

  // Parses path segments starting at p; each segment is written as "/" + segment.
  bool path_state(size_t p) {
    // For special URLs '\\' also ends a segment, and the next segment starts with a fresh '/', so
    // the backslash comes out as '/'.
    const uint8_t stop = url_.special_ ? (STOP | SPECIAL_STOP) : STOP;
    while (true) {
      size_t segment_start = out_.size();
      out_ += '/';
      // Copy the segment, percent-encoding as needed, up to the next '/', '?' or '#' ('\\' too
      // for special URLs).
      size_t q = p;
      size_t run = p;
      while (q < n_) {
        auto c = static_cast<unsigned char>(s_[q]);
        uint8_t cls = PATH_CLASSES[c];
        if (cls & stop) break;
        if (cls & ENCODE) {
          out_.append(s_.data() + run, q - run);
          const char escaped[3] = {'%', UPPER_HEX[c >> 4], UPPER_HEX[c & 15]};
          out_.append(escaped, 3);
          run = q + 1;
        }
        ++q;
      }
      out_.append(s_.data() + run, q - run);
      std::string_view raw = s_.substr(p, q - p);
      bool slash = is_slash(q);
      // Dot segments are at most six bytes long ("%2e%2e") and start with '.' or '%', so other
      // segments skip the full test. The test reads the raw input, so "%2E" counts as a dot.
      if (!raw.empty() && raw.size() <= 6 && (raw[0] == '.' || raw[0] == '%')) {
        // ".." removes itself and the previous segment. When nothing follows, a '/' stays, so
        // "/a/b/.." gives "/a/" and "/.." gives "/".
        if (is_double_dot(raw)) {
          out_.resize(segment_start);
          shorten_path();
          if (!slash) out_ += '/';
        } else if (is_single_dot(raw)) {
          // "." followed by a slash vanishes entirely; at the end of the path it leaves its '/',
          // so "/a/." gives "/a/".
          out_.resize(slash ? segment_start : segment_start + 1);
        }
      } else if (raw.size() == 2 && is_file() && segment_start == url_.path_start_ &&
                 is_windows_drive_letter(raw)) {
        // '|' is not escaped, so the separator sits at segment_start + 2, after the '/' and the
        // letter, and "C|" becomes "C:".
        out_[segment_start + 2] = ':';
      }
      if (q >= n_) return true;
      if (slash) {
        p = q + 1;
        continue;
      }
      if (s_[q] == '?') return query_state(q + 1);
      return fragment_state(q + 1);
    }
  }

  // Only C0 controls, DEL and non-ASCII bytes are escaped; spaces and '/' are kept as they are.
  bool opaque_path_state(size_t p) {
    url_.opaque_path_ = true;
    url_.path_start_ = size();
    size_t q = p;
    while (q < n_ && s_[q] != '?' && s_[q] != '#') ++q;
    append_encoded(out_, s_.substr(p, q - p), C0_CONTROL_SET);
    if (eof(q)) return true;
    if (s_[q] == '?') return query_state(q + 1);
    return fragment_state(q + 1);
  }

  bool query_state(size_t p) {
    // The path ends where the '?' is written.
    url_.pathname_end_ = size();
    out_ += '?';
    url_.has_query_ = true;
    // The query runs to the first '#'; special URLs also escape '\''.
    size_t q = s_.find('#', p);
    if (q == std::string_view::npos) q = n_;
    append_encoded(out_, s_.substr(p, q - p), url_.special_ ? SPECIAL_QUERY_SET : QUERY_SET);
    url_.search_end_ = size();
    if (eof(q)) return true;
    return fragment_state(q + 1);
  }

  bool fragment_state(size_t p) {
    // Without a query the path ends here. search_end_ is set either way, so fragment() can start
    // at search_end_ + 1.
    if (!url_.has_query_) url_.pathname_end_ = size();
    url_.search_end_ = size();
    out_ += '#';
    url_.has_fragment_ = true;
    // An empty fragment is kept: "a#" has fragment() "" while hash() is empty.
    append_encoded(out_, s_.substr(std::min(p, n_)), FRAGMENT_SET);
    return true;
  }

  void finish() {
    // States that ended without a query or fragment have not set these ends.
    if (!url_.has_fragment_) {
      if (!url_.has_query_) url_.pathname_end_ = size();
      url_.search_end_ = size();
    }
    // A path without a host that starts with an empty segment gets "/." in front so that it
    // cannot be read back as an authority.
    uint32_t ps = url_.path_start_;
    // E.g. in "foo:/.//x" the "." segment vanishes and leaves the path "//x"; the "/." prefix
    // restores "foo:/.//x". Only offsets at and after path_start_ move.
    if (!url_.has_host_ && !url_.opaque_path_ && url_.pathname_end_ >= ps + 2 && out_[ps] == '/' &&
        out_[ps + 1] == '/') {
      out_.insert(ps, "/.");
      url_.path_start_ += 2;
      url_.pathname_end_ += 2;
      url_.search_end_ += 2;
    }
  }

  // Removes the last path segment, except a file URL's lone drive letter.
  void shorten_path() {
    size_t ps = url_.path_start_;
    // An empty path stays empty. Path segments start with '/', so the last '/' lies inside the
    // path and the cut removes one segment.
    if (out_.size() <= ps) return;
    if (is_file() && out_.size() == ps + 3 && is_alpha(out_[ps + 1]) && out_[ps + 2] == ':') return;
    out_.resize(out_.rfind('/'));
  }

  static bool is_windows_drive_letter(std::string_view s) {
    // Accepts a letter followed by ':' or '|', e.g. "C:" or "c|".
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
  }

  // "C:/x" and "C|" qualify, "C:x" does not. The min keeps the length test from wrapping when p is
  // past the end.
  bool starts_with_drive_letter(size_t p) const {
    if (n_ - std::min(p, n_) < 2 || !is_windows_drive_letter(s_.substr(p, 2))) return false;
    if (n_ - p == 2) return true;
    char c = s_[p + 2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
  }

  static bool is_dot_2e(std::string_view s) {
    return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e';
  }
  static bool is_single_dot(std::string_view s) { return s == "." || is_dot_2e(s); }
  // Matches the four spellings "..", ".%2e", "%2e." and "%2e%2e", with 'e' in either case.
  static bool is_double_dot(std::string_view s) {
    switch (s.size()) {
      case 2:
        return s == "..";
      case 4:
        return (s[0] == '.' && is_dot_2e(s.substr(1))) ||
               (is_dot_2e(s.substr(0, 3)) && s[3] == '.');
      case 6:
        return is_dot_2e(s.substr(0, 3)) && is_dot_2e(s.substr(3));
      default:
        return false;
    }
  }

  // -- hosts ---------------------------------------------------------------------------------

  bool parse_host(std::string_view in, bool opaque) {
    // Callers never pass an empty host, so in[0] is readable. A bracketed IPv6 address is written
    // back in its shortest form.
    if (in[0] == '[') {
      if (in.size() < 2 || in.back() != ']') return fail("invalid IPv6 address");
      uint16_t address[8];
      if (!parse_ipv6(in.substr(1, in.size() - 2), address)) return fail("invalid IPv6 address");
      out_ += '[';
      append_ipv6(out_, address);
      out_ += ']';
      return true;
    }
    // Opaque hosts of non-special URLs are neither lower-cased nor decoded: forbidden bytes reject
    // them, and the rest is escaped with the C0 control set.
    if (opaque) {
      for (char c : in) {
        if (FORBIDDEN_HOST_SET[static_cast<unsigned char>(c)]) return fail("invalid host");
      }
      append_encoded(out_, in, C0_CONTROL_SET);
      return true;
    }
    size_t start = out_.size();
    // The fast path reads raw input; a percent sign or non-ASCII byte sends the decoded host
    // through ICU, appended from the same start.
    switch (append_simple_domain(in, out_, true)) {
      case Domain::OK:
        break;
      case Domain::INVALID:
        return fail("invalid host");
      case Domain::NEEDS_IDNA:
        if (!append_ascii_domain(percent_decode(in), out_)) return fail("invalid host");
        break;
    }
    std::string_view host(out_.data() + start, out_.size() - start);
    if (ends_in_number(host)) {
      uint32_t address;
      if (!parse_ipv4(host, address)) return fail("invalid IPv4 address");
      out_.resize(start);
      append_ipv4(out_, address);
    }
    return true;
  }

  // The cleaned input; the string it views belongs to the caller.
  std::string_view s_;
  size_t n_;
  // May be null, in which case only absolute URLs parse.
  const Url* base_;
  Url url_;
  // Alias of url_.href_, the string every state appends to.
  std::string& out_;
  const char* error_ = "invalid URL";
};

// ---------------------------------------------------------------------------------------------
// Url.

Result<Url> Url::parse(std::string_view input, const Url* base) {
  // Leading and trailing C0 controls and spaces go; so do tabs and newlines anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // The cap keeps the input far below the range of the 32-bit offsets stored in Url.
  if (input.size() > (1u << 28)) return err("URL too long");
  bool strip = false, non_ascii = false;
  // One pass decides whether copying is needed at all; ASCII input without tabs or newlines is
  // parsed in place.
  scan_input(input, strip, non_ascii);
  std::string scratch;
  if (strip) {
    scratch.reserve(input.size());
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') scratch += c;
    }
    // input now views scratch, which lives until the builder below has returned.
    input = scratch;
  }
  // Ill-formed UTF-8 is replaced before parsing, since the builder treats bytes as ASCII or as
  // parts of well-formed sequences.
  if (non_ascii && !unicode::is_well_formed_utf8(input)) {
    scratch = unicode::sanitize_utf8(input);
    input = scratch;
  }
  return UrlBuilder(input, base).run();
}

Result<Url> Url::parse(std::string_view input, std::string_view base) {
  // The base string is parsed without a base of its own. The parsed base needs to live only
  // through the second parse, which copies its bytes into the new href_.
  Result<Url> parsed_base = parse(base);
  if (!parsed_base) return err("invalid base URL");
  return parse(input, &parsed_base.value());
}

std::string_view Url::scheme() const {
  // Ends before the ':'.
  return std::string_view(href_).substr(0, scheme_end_);
}

std::string_view Url::username() const {
  if (!has_host_) return {};
  return std::string_view(href_).substr(scheme_end_ + 3, username_end_ - scheme_end_ - 3);
}

std::string_view Url::password() const {
  if (!has_host_ || username_end_ >= host_start_ || href_[username_end_] != ':') return {};
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - username_end_ - 2);
}

bool Url::has_host() const {
  return has_host_;
}

std::string_view Url::hostname() const {
  // The host without its port; empty when there is no host.
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string_view Url::host() const {
  // Includes ":port" when a non-default port was written.
  return std::string_view(href_).substr(host_start_, port_end_ - host_start_);
}

std::optional<uint16_t> Url::port() const {
  // Empty both for no port and for a port equal to the scheme's default, since the parser drops
  // those.
  return port_;
}

std::string_view Url::pathname() const {
  return std::string_view(href_).substr(path_start_, pathname_end_ - path_start_);
}

bool Url::has_opaque_path() const {
  return opaque_path_;
}

std::optional<std::string_view> Url::query() const {
  if (!has_query_) return std::nullopt;
  // Skips the '?'. An empty query ("a?") gives an empty view, which differs from no query.
  return std::string_view(href_).substr(pathname_end_ + 1, search_end_ - pathname_end_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  return std::string_view(href_).substr(search_end_ + 1);
}

std::string_view Url::search() const {
  // Includes the '?', but is empty both with no query and with an empty one.
  if (search_end_ - pathname_end_ <= 1) return {};
  return std::string_view(href_).substr(pathname_end_, search_end_ - pathname_end_);
}

std::string_view Url::hash() const {
  // Includes the '#', and is empty for a missing or empty fragment.
  if (!has_fragment_ || href_.size() - search_end_ <= 1) return {};
  return std::string_view(href_).substr(search_end_);
}

bool Url::is_special() const {
  return special_;
}

std::string Url::origin() const {
  // These schemes give scheme + "://" + host, where host() carries any non-default port.
  switch (scheme_type_) {
    case HTTP_SCHEME:
    case HTTPS_SCHEME:
    case WS_SCHEME:
    case WSS_SCHEME:
    case FTP_SCHEME: {
      std::string out(scheme());
      out += "://";
      out += host();
      return out;
    }
    default:
      break;
  }
  if (scheme() == "blob") {
    Result<Url> inner = parse(pathname());
    if (inner && (inner->scheme_type_ == HTTP_SCHEME || inner->scheme_type_ == HTTPS_SCHEME)) {
      return inner->origin();
    }
  }
  return "null";
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  // Expects a lower-case scheme: "HTTP" gives no default.
  return default_port_of(scheme_type(scheme));
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  // No percent-decoding happens here, so a '%' makes the domain invalid; nor is an IPv4-looking
  // result rewritten.
  std::string out;
  if (!append_ascii_domain(domain, out)) return err("invalid domain");
  return out;
}

}  // namespace velto
