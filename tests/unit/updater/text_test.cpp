#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/text.h"

namespace velto::updater {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"\xC0\xAF", R + R},          // overlong lead byte: each byte alone
      {"\xE0\x80\xAF", R + R + R},  // second byte out of range for E0
      {"\xED\xA0\x80", R + R + R},  // surrogate
      {"\xF0\x9F\x98", R},          // cut short: one replacement
      {"\xF0\x9F\x98x", R + "x"},
      {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
      {"\xE2\x82", R},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out) << in;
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
}

TEST(LastLine, SplitsAfterLineBreaks) {
  EXPECT_EQ(last_line(""), std::nullopt);
  EXPECT_EQ(last_line("\n"), "");
  EXPECT_EQ(last_line("a\nb\n"), "b");
  EXPECT_EQ(last_line("a\nb"), "b");
  EXPECT_EQ(last_line("a\r\nb\r\n"), "b");
  EXPECT_EQ(last_line("a\n\n"), "");
}

}  // namespace
}  // namespace velto::updater
