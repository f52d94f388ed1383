// Pixel buffers above the size the heap keeps are mapped on their own: every byte of an odd
// length must be usable, and growing, copying and shrinking must keep the bytes.
#include "platform/pixel_memory.h"

#include <gtest/gtest.h>

#include <numeric>

namespace pictavo {
namespace {

TEST(PixelMemoryTest, BuffersOnEitherSideOfTheThresholdKeepTheirBytes) {
  for (const std::size_t size : {std::size_t{64}, kLargePixelBuffer - 1, kLargePixelBuffer,
                                 std::size_t{3840} * 2160 * 4 + 12}) {
    PixelBytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    EXPECT_EQ(bytes.back(), static_cast<std::uint8_t>(size - 1)) << size;

    PixelBytes copy = bytes;  // a buffer of its own, not the same memory
    copy.front() = 99;
    EXPECT_EQ(bytes.front(), 0) << size;
    copy.resize(size * 2, 7);  // moves into a larger buffer
    EXPECT_EQ(copy[size - 1], bytes.back()) << size;
    EXPECT_EQ(copy.back(), 7) << size;
    copy.resize(size / 2);
    copy.shrink_to_fit();
    EXPECT_EQ(copy[1], 1) << size;
  }
}

}  // namespace
}  // namespace pictavo
