/*
 * Checks Glob::compile and Glob::matches against a table of patterns and texts, the malformed
 * patterns that compile rejects, and a pattern whose many stars would make naive backtracking take
 * far too long. Each compiled glob must report its pattern text unchanged. A match always covers
 * the whole text, as rows like "main" against "main2" show.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/glob.h"

namespace velto {
namespace {

// One row of the table: the pattern, the text it is tried on, and whether the whole text must
// match.
struct MatchCase {
  const char* pattern;
  std::string text;
  bool matches;
};

TEST(Glob, MatchesTable) {
  const MatchCase cases[] = {
      {"main", "main", true},
      {"main", "Main", false},  // case-sensitive
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "any label at all", true},
      {"**", "x", true},
      {"main*", "main", true},
      {"main*", "main-2", true},
      {"main*", "mai", false},
      {"*-window", "settings-window", true},
      {"*-window", "settings-window2", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a*b*c", "acb", false},
      {"*a*b", "abab", true},  // needs the star to give back after a partial match
      {"*ab", "aab", true},
      {"*aab", "aaab", true},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"w?n", "win", true},
      {"w?n", "wn", false},
      // "?" and bracket sets take one whole UTF-8 character
      {"?", "\xC3\xA9", true},
      {"?", "\xF0\x9F\x98\x80", true},
      {"??", "\xC3\xA9", false},
      {"*??", "\xE2\x82\xAC", false},  // a star never stops inside a character
      {"*?", "\xE2\x82\xAC", true},
      {"caf?", "caf\xC3\xA9", true},
      {"caf\xC3\xA9", "caf\xC3\xA9", true},
      {"caf\xC3\xA9", "cafe\xCC\x81", false},  // byte-wise: no normalisation
      // invalid UTF-8 in the text: each maximal subpart is one character
      {"?", "\x80", true},
      {"??",
       "\xE2\x82"
       "A",
       true},
      {"a*", "a\xFF\xFE", true},
      // bracket sets
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[abc]", "", false},
      {"[abc]", "ab", false},
      {"win[0-9]", "win7", true},
      {"win[0-9]", "winx", false},
      {"[a-cx-z]", "y", true},
      {"[a-cx-z]", "d", false},
      {"[!x]", "y", true},
      {"[!x]", "x", false},
      {"[^x]", "y", true},
      {"[^x]", "x", false},
      {"[!x]", "", false},
      {"[!x]", "\xC3\xA9", true},
      {"[\xC3\xA9\xC3\xA8]", "\xC3\xA8", true},
      {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
      {"[\xC3\xA0-\xC3\xBF]", "e", false},
      {"[]]", "]", true},
      {"[]a]", "a", true},
      {"[!]]", "]", false},
      {"[!]]", "a", true},
      {"[a-]", "-", true},
      {"[-a]", "-", true},
      {"[a-]", "b", false},
      {"[*?[]", "*", true},
      {"[*?[]", "[", true},
      {"[*?[]", "a", false},
      {"[\\]x]", "]", true},
      {"[\\!a]", "!", true},
      {"]", "]", true},
      // escapes
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\?", "a?", true},
      {"a\\?", "ab", false},
      {"\\[x]", "[x]", true},
      {"\\\\", "\\", true},
      {"\\a", "a", true},
  };
  for (const MatchCase& c : cases) {
    Result<Glob> glob = Glob::compile(c.pattern);
    // Every pattern in the table is well formed, so a failed compile stops the test at once rather
    // than calling matches on an error.
    ASSERT_TRUE(glob.ok()) << c.pattern << ": " << glob.error().text();
    EXPECT_EQ(glob->pattern(), c.pattern);
    // PrintToString escapes non-printable bytes, so a failing row with raw bytes still prints
    // readably.
    EXPECT_EQ(glob->matches(c.text), c.matches)
        << "pattern " << testing::PrintToString(std::string(c.pattern)) << " text "
        << testing::PrintToString(c.text);
  }
}

// The list covers unclosed sets, a "]" right after "[" or "[!" that is taken as a member and so
// leaves the set open, a reversed range "[z-a]", and a trailing backslash with nothing to escape.
TEST(Glob, RejectsMalformedPatterns) {
  for (const char* pattern :
       {"[", "[abc", "a[b", "[!", "[^", "[]", "[!]", "[a-", "[\\", "[\\]", "[z-a]", "abc\\"}) {
    Result<Glob> glob = Glob::compile(pattern);
    EXPECT_FALSE(glob.ok()) << pattern;
    if (!glob.ok()) {
      // The rejected pattern must appear in the error text, so a user can see which pattern was
      // refused.
      EXPECT_NE(glob.error().text().find(pattern), std::string::npos) << glob.error().text();
    }
  }
}

// The pattern has eleven stars around ten "a"s; on 20000 "a"s with no "b" every way of splitting
// the text fails, which a matcher that backtracks per star would try one by one.
TEST(Glob, ManyStarsDoNotBacktrackExponentially) {
  // With naive recursive backtracking this takes on the order of n^stars steps.
  Result<Glob> glob = Glob::compile("*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(glob.ok());
  const std::string text(20000, 'a');
  EXPECT_FALSE(glob->matches(text));
  EXPECT_TRUE(glob->matches(text + "b"));
}

}  // namespace
}  // namespace velto
