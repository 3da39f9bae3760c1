#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto {
namespace {

std::vector<uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Base64, EncodesAndDecodesEveryPaddingLength) {
  struct Case {
    std::string_view plain;
    std::string_view text;
  };
  const Case cases[] = {
      {"", ""},
      {"E", "RQ=="},
      {"Ed", "RWQ="},
      {"Ed1", "RWQx"},
      {"\xff\xfe\xfd\xfc", "//79/A=="},
      {"any carnal pleas", "YW55IGNhcm5hbCBwbGVhcw=="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_base64(bytes(c.plain)), c.text) << c.text;
    EXPECT_EQ(decode_base64(c.text), bytes(c.plain)) << c.text;
  }
}

TEST(Base64, OnlyTheCanonicalTextOfTheAlphabetDecodes) {
  // Each holds one byte outside the alphabet, a misplaced or missing "=", or bits that the
  // padding leaves over set ("RR==" and "RWR=" stand for "E" and "Ed" with such bits).
  const std::vector<std::string> bad = {
      "RW\xbe"
      "Q",
      "RWQ\xbe",
      "RW-Q",
      "RW_Q",
      "RW Q",
      "RW\tQ",
      " RWQx",
      "RWQx\n",
      std::string("RW\0Q", 4),
      "RWQ",
      "RQ",
      "R===",
      "=RWQ",
      "RQ==RWQx",
      "RR==",
      "RWR=",
  };
  for (const std::string& text : bad) {
    EXPECT_FALSE(decode_base64(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace velto
