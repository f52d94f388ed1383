// Pixel buffers above the size the heap keeps are mapped on their own: every byte of an odd
// length must be usable, and growing, copying and shrinking must keep the bytes.
#include "platform/pixel_memory.h"

#include <gtest/gtest.h>

namespace pictavo {
namespace {

TEST(PixelMemoryTest, BuffersOnEitherSideOfTheThresholdKeepTheirBytes) {
  // a buffer the heap serves, and a mapped one whose length is no whole number of pages
  for (const std::size_t size : {std::size_t{64}, kLargePixelBuffer + 12}) {
    PixelBytes bytes(size, 1);
    bytes.front() = 2;
    bytes.back() = 3;  // the last byte of an odd length is mapped too

    PixelBytes copy = bytes;  // a buffer of its own, not the same memory
    copy.front() = 9;
    EXPECT_EQ(bytes.front(), 2) << size;
    EXPECT_EQ(copy.back(), 3) << size;
    copy.resize(size * 2, 7);  // moves into a larger buffer
    EXPECT_EQ(copy[size - 1], 3) << size;
    EXPECT_EQ(copy.back(), 7) << size;
    copy.resize(size / 2);
    copy.shrink_to_fit();
    EXPECT_EQ(copy[1], 1) << size;
  }
}

}  // namespace
}  // namespace pictavo
