/*
 * Pins last_line's rules: empty text has no line, a final break closes the last line, and CR
 * before LF is dropped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/text.h"

namespace velto::updater {
namespace {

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
