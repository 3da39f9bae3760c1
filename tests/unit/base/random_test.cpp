/*
 * Checks that random_hex(n) gives 2n lower-case hex characters, differs between calls and gives an
 * empty string, not nullopt, for zero bytes.
 */
#include "base/random.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(RandomHex, TwoCharactersOfLowerCaseHexPerByteAndNewEachTime) {
  const std::optional<std::string> first = random_hex(32);
  const std::optional<std::string> second = random_hex(32);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
  EXPECT_NE(*first, *second);
  EXPECT_EQ(random_hex(0), std::string());
}

}  // namespace
}  // namespace velto
