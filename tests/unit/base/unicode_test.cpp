#include <gtest/gtest.h>

#include <unicode/utf8.h>

#include <random>
#include <string>
#include <vector>

#include "base/unicode.h"

namespace velto::unicode {
namespace {

constexpr char32_t R = REPLACEMENT_CHARACTER;

struct DecodeCase {
  std::string bytes;
  std::u32string scalars;
};

const std::vector<DecodeCase>& decode_cases() {
  static const std::vector<DecodeCase> cases = {
      {"", U""},
      {"plain ascii", U"plain ascii"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u00E9\u20AC\U0001F600"},
      {"\xF4\x8F\xBF\xBF\xEF\xBF\xBD", U"\U0010FFFF\uFFFD"},  // highest scalar; a real U+FFFD
      {"\x80", {R}},                                          // lone continuation bytes
      {"a\x80\xBF"
       "b",
       {U'a', R, R, U'b'}},
      {"\xC0\xAF", {R, R}},  // overlong "/": C0 never starts a sequence
      {"\xC1\xBF", {R, R}},
      {"\xE0\x80\xAF", {R, R, R}},         // overlong three-byte form
      {"\xF0\x80\x80\xAF", {R, R, R, R}},  // overlong four-byte form
      {"\xED\xA0\x80", {R, R, R}},         // high surrogate D800
      {"\xED\xBF\xBF", {R, R, R}},         // low surrogate DFFF
      {"\xF4\x90\x80\x80", {R, R, R, R}},  // above U+10FFFF
      {"\xF5\x80", {R, R}},
      {"\xFE\xFF", {R, R}},
      {"\xE2\x82", {R}},  // truncated at the end: one U+FFFD for the maximal subpart
      {"\xF0\x9F\x98", {R}},
      {"x\xF0\x9F", {U'x', R}},
      {"\xE2\x82"
       "A",
       {R, U'A'}},  // the interrupting byte starts the next character
      {"\xE2\xC3\xA9", {R, U'\u00E9'}},
      // The classic example: a F1 80 80 E1 80 C2 62 80 63 80 BF 64.
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       {U'a', R, R, R, U'b', R, U'c', R, R, U'd'}},
  };
  return cases;
}

TEST(Utf8, DecodesWithMaximalSubparts) {
  for (const DecodeCase& c : decode_cases()) {
    const std::u32string got = decode_utf8(c.bytes);
    EXPECT_EQ(got, c.scalars) << testing::PrintToString(c.bytes);
    EXPECT_EQ(scalar_count(c.bytes), c.scalars.size()) << testing::PrintToString(c.bytes);
    EXPECT_EQ(sanitize_utf8(c.bytes), encode_utf8(c.scalars)) << testing::PrintToString(c.bytes);
    EXPECT_EQ(is_well_formed_utf8(c.bytes), encode_utf8(c.scalars) == c.bytes)
        << testing::PrintToString(c.bytes);
  }
}

// The decoder against ICU's U8_NEXT_OR_FFFD: every one- and two-byte input, and many random
// inputs built from the bytes that matter (boundaries of lead and continuation ranges).
std::u32string icu_decode(const std::string& s) {
  std::u32string out;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT_OR_FFFD(p, i, n, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

TEST(Utf8, AgreesWithIcuOnAllShortAndManyRandomInputs) {
  std::vector<std::string> inputs;
  for (int a = 0; a < 256; ++a) {
    inputs.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
  }
  const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                       0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                       0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<size_t> pick(0, sizeof(interesting) - 1);
  std::uniform_int_distribution<size_t> length(1, 9);
  for (int i = 0; i < 100000; ++i) {
    std::string s(length(rng), '\0');
    for (char& ch : s) ch = static_cast<char>(interesting[pick(rng)]);
    inputs.push_back(std::move(s));
  }
  size_t mismatches = 0;
  for (const std::string& s : inputs) {
    const std::u32string ours = decode_utf8(s);
    if (ours != icu_decode(s)) {
      if (++mismatches <= 5) ADD_FAILURE() << "differs from ICU: " << testing::PrintToString(s);
    }
    if (scalar_count(s) != ours.size()) ADD_FAILURE() << testing::PrintToString(s);
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(Utf8, EncodesScalarsAndReplacesNonScalars) {
  for (char32_t c : {U'\0', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uD7FF', U'\uE000', U'\uFFFF',
                     U'\U00010000', U'\U0010FFFF'}) {
    std::string bytes;
    append_utf8(bytes, c);
    EXPECT_EQ(decode_utf8(bytes), std::u32string(1, c)) << static_cast<uint32_t>(c);
  }
  EXPECT_EQ(encode_utf8(U"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  const std::u32string bad = {0xD800, U'x', 0xDFFF, 0x110000, 0xFFFFFFFF};
  EXPECT_EQ(encode_utf8(bad), "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, SanitizeKeepsValidTextByteForByte) {
  const std::string valid = "Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80 \xEF\xBF\xBD end";
  EXPECT_EQ(sanitize_utf8(valid), valid);
  EXPECT_EQ(sanitize_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(sanitize_utf8("ok\xFF"), "ok\xEF\xBF\xBD");
}

struct PropertyCase {
  char32_t c;
  bool white_space, alphabetic, numeric, control;
};

const std::string FFFD = "\xEF\xBF\xBD";

TEST(Utf8, SanitizeReplacesEachMaximalInvalidSubpart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + FFFD + "b"},
      {"\xC0\xAF", FFFD + FFFD},             // overlong lead byte: each byte alone
      {"\xE0\x80\xAF", FFFD + FFFD + FFFD},  // second byte out of range for E0
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},  // surrogate
      {"\xF0\x9F\x98", FFFD},                // cut short: one replacement
      {"\xF0\x9F\x98x", FFFD + "x"},
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},  // beyond U+10FFFF
      {"\xE2\x82", FFFD},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_utf8(in), out) << in;
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space(" \t\r\n x y \v\f"), "x y");
  EXPECT_EQ(trim_white_space("\xE2\x80\x83"
                             "2.1.0\xC2\xA0\xE3\x80\x80"),
            "2.1.0");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"
                             "2.1.0"),
            "\xE2\x80\x8B"
            "2.1.0");  // not white
  EXPECT_EQ(trim_white_space(" \xC2\x85 "), "");
  // A stray continuation byte is no white space, even the last byte of one.
  EXPECT_EQ(trim_white_space("x \xA0"), "x \xA0");
  EXPECT_EQ(trim_white_space("\x85x\x80 "), "\x85x\x80");
}

TEST(Properties, SpotChecks) {
  const PropertyCase cases[] = {
      // c          ws     alpha  num    ctrl
      {U' ', true, false, false, false},
      {U'\t', true, false, false, true},
      {U'\n', true, false, false, true},
      {0x1F, false, false, false, true},  // unit separator: a control, not white space
      {0x7F, false, false, false, true},
      {0x85, true, false, false, true},  // next line: both
      {0x9F, false, false, false, true},
      {0xA0, true, false, false, false},  // no-break space
      {0x1680, true, false, false, false},
      {0x2007, true, false, false, false},
      {0x2028, true, false, false, false},
      {0x202F, true, false, false, false},
      {0x3000, true, false, false, false},   // ideographic space
      {0x200B, false, false, false, false},  // zero width space is not white space
      {0x180E, false, false, false, false},
      {0xFEFF, false, false, false, false},
      {U'a', false, true, false, false},
      {U'Z', false, true, false, false},
      {0xE9, false, true, false, false},
      {0x3A9, false, true, false, false},  // Greek capital omega
      {0x5D0, false, true, false, false},  // Hebrew alef
      {0x4E00, false, true, true, false},  // CJK "one": a letter with a numeric value
      {0x2160, false, true, true, false},  // Roman numeral one
      {U'0', false, false, true, false},
      {U'9', false, false, true, false},
      {0x663, false, false, true, false},   // Arabic-Indic three
      {0x966, false, false, true, false},   // Devanagari zero
      {0xFF15, false, false, true, false},  // full-width five
      {0xB2, false, false, true, false},    // superscript two
      {0xBD, false, false, true, false},    // one half
      {U'_', false, false, false, false},
      {U'-', false, false, false, false},
      {0x1F600, false, false, false, false},  // emoji
      {0x2764, false, false, false, false},
      {0x1F51F, false, false, false, false},  // keycap ten: a symbol
      {0x110000, false, false, false, false},
      {0xFFFFFFFF, false, false, false, false},
  };
  for (const PropertyCase& p : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<uint32_t>(p.c));
    EXPECT_EQ(is_white_space(p.c), p.white_space);
    EXPECT_EQ(is_alphabetic(p.c), p.alphabetic);
    EXPECT_EQ(is_numeric(p.c), p.numeric);
    EXPECT_EQ(is_alphanumeric(p.c), p.alphabetic || p.numeric);
    EXPECT_EQ(is_control(p.c), p.control);
  }
}

TEST(ToLower, FullContextSensitiveLowerCasing) {
  const std::pair<std::string, std::string> cases[] = {
      {"SIGN  IN", "sign  in"},
      {"Stra\xC3\x9F"
       "e",
       "stra\xC3\x9F"
       "e"},                      // ß has no single lower-case change
      {"\xC4\xB0", "i\xCC\x87"},  // İ → i + combining dot above
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ → σας (final sigma)
      {"\xCE\x9F\xCE\x94\xCE\xA5\xCE\xA3\xCE\xA3\xCE\x95\xCE\xA5\xCE\xA3 \xCE\xA3",
       "\xCE\xBF\xCE\xB4\xCF\x85\xCF\x83\xCF\x83\xCE\xB5\xCF\x85\xCF\x82 \xCF\x83"},
      {"\xC3\x89T\xC3\x89 \xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90",
       "\xC3\xA9t\xC3\xA9 \xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},  // ÉTÉ МОСКВА
      {"I", "i"},  // root locale: no Turkish dotless i
      {"A\x80"
       "B\xE2\x82",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(to_lower(in), want) << testing::PrintToString(in);
  }
}

}  // namespace
}  // namespace velto::unicode
