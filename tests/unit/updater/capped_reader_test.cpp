/*
 * Tests CappedReader over a reader that hands out text in small chunks: reads that total exactly
 * the cap end cleanly with nothing left, while a read that would pass the cap fails, sets the
 * exceeded flag for good and keeps refusing later reads.
 */
#include <gtest/gtest.h>

#include <string>

#include "updater/byte_reader.h"

namespace velto::updater {
namespace {

// Hands out its text in reads of at most `chunk` bytes.
class TextReader final : public ByteReader {
 public:
  TextReader(std::string text, size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
  Result<size_t> read(uint8_t* buf, size_t len) override {
    // Takes the smallest of the request, the chunk and what is left, e.g. pos 8 of 10 with chunk 4
    // gives 2; at the end it returns 0, which ends the loop below.
    const size_t n = std::min({len, chunk_, text_.size() - pos_});
    std::copy_n(text_.data() + pos_, n, buf);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t chunk_;
  size_t pos_ = 0;
};

TEST(CappedReader, DeliversUpToTheLimitExactly) {
  TextReader inner("0123456789", 4);
  CappedReader capped(inner, 10);
  uint8_t buf[16];
  size_t total = 0;
  for (;;) {
    auto n = capped.read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    if (*n == 0) break;
    total += *n;
  }
  EXPECT_EQ(total, 10u);
  EXPECT_EQ(capped.remaining(), 0u);
  EXPECT_FALSE(capped.exceeded());
}

TEST(CappedReader, AReadPastTheLimitFailsAndStaysExceeded) {
  TextReader inner("0123456789", 4);
  // A cap of 9 lets two 4-byte chunks through (8 bytes), so the third chunk is the one that
  // overflows.
  CappedReader capped(inner, 9);
  uint8_t buf[16];
  ASSERT_EQ(*capped.read(buf, sizeof buf), 4u);
  ASSERT_EQ(*capped.read(buf, sizeof buf), 4u);
  auto over = capped.read(buf, sizeof buf);  // 2 bytes, only 1 left: both dropped
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().text(), "the archive unpacks to more than an app");
  EXPECT_TRUE(capped.exceeded());
  EXPECT_EQ(capped.remaining(), 1u);
  EXPECT_FALSE(capped.read(buf, sizeof buf).ok());
  EXPECT_TRUE(capped.exceeded());
}

}  // namespace
}  // namespace velto::updater
