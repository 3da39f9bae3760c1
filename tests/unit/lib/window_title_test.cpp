// The window title from the page's title: every rule with its near misses, counted in Unicode
// scalar values.
#include <gtest/gtest.h>

#include <string>

#include "base/unicode.h"
#include "lib/window_title.h"

namespace velto::lib {
namespace {

// The page title given and the window title expected.
struct Case {
  std::string page;
  std::string window;
};

// Each case's page title is traced on failure, so a failing row can be identified.
void expect_titles(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE("page title: \"" + c.page + "\"");
    EXPECT_EQ(clean_window_title(c.page), c.window);
  }
}

// Separators (middle dot, em dash, pipe) between a title and the name become " - ". A title
// starting with the name and a separator reduces to the name. A trailing " Beta" after " - Velto"
// is dropped. Titles containing "sign in" in any case, even inside words, give the bare name. Any
// other title gets " - Velto" appended.
TEST(WindowTitle, WorkedExamples) {
  expect_titles({
      {"Chat \u00B7 Velto", "Chat - Velto"},
      {"Velto \u2014 Your assistant", "Velto"},
      {"Sign in | Velto", "Velto"},
      {"Velto", "Velto"},
      {"Chat - Velto Beta", "Chat - Velto"},
      {"A - B - Velto", "A - B - Velto"},
      {"Velto | Chat - Velto", "Velto | Chat - Velto"},
      {"Velto Docs", "Velto Docs - Velto"},
      {"VeltoBot", "VeltoBot - Velto"},
      {"velto", "velto - Velto"},
      {"\u2014 Settings \u2014", "Settings - Velto"},
      {"Design inspiration", "Velto"},
      {"Signing in\u2026", "Signing in\u2026 - Velto"},
      {"Sign-in required", "Sign-in required - Velto"},
      {"SIGN  IN", "Velto"},
      {"Chat -Velto", "Chat -Velto - Velto"},
      {"Chat - - Velto", "Chat - - Velto - Velto"},
  });
}

// Control characters, including U+0085, are removed without a space, so "Inbox\t(3)" becomes
// "Inbox(3)". Runs of White_Space collapse to one space. The name at the end counts only when
// followed by nothing, punctuation or an emoji, never a letter or digit.
TEST(WindowTitle, ControlCharactersWhiteSpaceAndMarks) {
  expect_titles({
      {"Inbox\t(3)", "Inbox(3) - Velto"},
      {"Inbox\n\r(3)\x7f\xc2\x85", "Inbox(3) - Velto"},  // U+0085 is a control character
      {"Chat\u00A0\u00B7\u00A0Velto", "Chat - Velto"},
      {"  Chat \u3000\u2028 Room  ", "Chat Room - Velto"},
      {"", "Velto"},
      {"| - |", "Velto"},
      {" \t\u00B7\u2013\u2014 ", "Velto"},
      {"\u200B", "\u200B - Velto"},  // a zero-width space is not White_Space
      {"Chat \u2013 Velto", "Chat - Velto"},
      {"Chat | Velto", "Chat - Velto"},
      {"Chat \u2014 Velto", "Chat - Velto"},
      {"Chat | Velto!", "Chat - Velto"},
      {"Chat | Velto_", "Chat - Velto"},
      {"Chat | Velto\U0001F600", "Chat - Velto"},
      {"Chat | Velto2", "Chat | Velto2 - Velto"},
      {"Chat | Velto\u00E9", "Chat | Velto\u00E9 - Velto"},
      {"Chat | Velto\u0663", "Chat | Velto\u0663 - Velto"},  // an Arabic-Indic digit
      {"Chat|Velto", "Chat|Velto - Velto"},
      {"Velto | ", "Velto"},
      {"Velto -", "Velto"},
      {"Velto - Chat", "Velto"},
      {"Velto  -  Chat", "Velto"},
      {"Velto: Chat", "Velto: Chat - Velto"},
      {"| Velto", "Velto"},
      {" - Velto", "Velto"},
      {"Velto | Velto", "Velto"},
      {"sign in", "Velto"},
      {"Resign instructions", "Velto"},
      {"SIGN\tIN", "SIGNIN - Velto"},
      {"Sign\u00A0In", "Velto"},
  });
}

// The result is at most 80 scalar values. " - Velto" takes 8 of them, leaving 72 for the page
// title; 73 characters become 71 plus an ellipsis.
TEST(WindowTitle, LengthIsCountedInScalarValues) {
  const std::string a72(72, 'a');
  EXPECT_EQ(clean_window_title(a72), a72 + " - Velto");
  EXPECT_EQ(unicode::scalar_count(clean_window_title(a72)), 80u);

  const std::string a73(73, 'a');
  EXPECT_EQ(clean_window_title(a73), std::string(71, 'a') + "\u2026 - Velto");
  EXPECT_EQ(unicode::scalar_count(clean_window_title(a73)), 80u);

  // Spaces at the cut go; a mark stays.
  EXPECT_EQ(clean_window_title(std::string(70, 'a') + " b" + std::string(10, 'c')),
            std::string(70, 'a') + "\u2026 - Velto");
  EXPECT_EQ(clean_window_title(std::string(70, 'a') + "-" + std::string(10, 'c')),
            std::string(70, 'a') + "-\u2026 - Velto");
  EXPECT_EQ(clean_window_title(std::string(70, 'a') + "|" + std::string(10, 'c')),
            std::string(70, 'a') + "|\u2026 - Velto");

  std::string cjk72;
  for (int i = 0; i < 72; ++i) cjk72 += "\u6F22";
  EXPECT_EQ(clean_window_title(cjk72), cjk72 + " - Velto");
  std::string cjk73 = cjk72 + "\u6F22";
  std::string cjk71;
  for (int i = 0; i < 71; ++i) cjk71 += "\u6F22";
  EXPECT_EQ(clean_window_title(cjk73), cjk71 + "\u2026 - Velto");

  // An emoji made of several scalar values counts as several characters.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 5 scalar values
  const std::string page = std::string(67, 'a') + family;                   // 72
  EXPECT_EQ(clean_window_title(page), page + " - Velto");
  EXPECT_EQ(clean_window_title(std::string(68, 'a') + family),
            std::string(68, 'a') + "\U0001F468\u200D\U0001F469\u2026 - Velto");
}

TEST(WindowTitle, InvalidUtf8BecomesReplacementCharacters) {
  // An invalid byte becomes one U+FFFD and is then treated like any other character.
  EXPECT_EQ(clean_window_title("Chat \xff Room"), "Chat \uFFFD Room - Velto");
}

TEST(WindowTitle, TrimAndWordRules) {
  // Spaces and separators are stripped at both ends, including no-break and ideographic spaces,
  // but underscores are kept.
  EXPECT_EQ(trim_title_separators(U" |-\u2013\u2014\u00B7 A - B \u00B7"), U"A - B");
  EXPECT_EQ(trim_title_separators(U"\u00A0\u3000"), U"");
  EXPECT_EQ(trim_title_separators(U"_x_"), U"_x_");
  // The name must start at the first character, in exact case. The next character may be nothing,
  // a space, a hyphen or a middle dot, but not a letter or a number such as ½.
  for (const std::u32string& yes : {std::u32string(U"Velto"), std::u32string(U"Velto "),
                                    std::u32string(U"Velto-x"), std::u32string(U"Velto\u00B7")}) {
    EXPECT_TRUE(starts_with_app_name(yes));
  }
  for (const std::u32string& no :
       {std::u32string(U"Velt"), std::u32string(U"VeltoX"), std::u32string(U"Velto1"),
        std::u32string(U"velto"), std::u32string(U" Velto"), std::u32string(U"Velto\u00BD")}) {
    EXPECT_FALSE(starts_with_app_name(no));
  }
}

}  // namespace
}  // namespace velto::lib
