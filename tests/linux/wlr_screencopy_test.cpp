// A compositor's shared-memory frame becoming the opaque, top-down RGBA the program works in.
#include "platform/linux/wlr_screencopy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wayland-client-protocol.h>

#include <cstring>
#include <vector>

namespace pictavo {
namespace {

// Rows of 32-bit words in the machine's order, padded to `stride` bytes as a compositor may.
std::vector<std::uint8_t> frame_bytes(const std::vector<std::vector<std::uint32_t>>& rows,
                                      std::uint32_t stride) {
  // The 0xee filler marks the padding, so a reader that ignores the stride yields wrong pixels. A
  // row must fit in `stride` bytes, or the copy below runs into the next row or past the end.
  std::vector<std::uint8_t> bytes(rows.size() * stride, 0xee);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    std::memcpy(bytes.data() + y * stride, rows[y].data(), rows[y].size() * 4);
  }
  return bytes;
}

// The same four words are read under each format. Their top bytes (0x11 to 0x44) are never 255, so
// a top byte passed through as alpha fails the comparison.
TEST(ShmFrame, FormatsAndRowOrderBecomeOpaqueTopDownRgba) {
  const std::vector<std::vector<std::uint32_t>> words = {{0x11102030, 0x22405060},
                                                         {0x33708090, 0x44a0b0c0}};
  using Pixels = std::vector<std::uint8_t>;
  // 0x11102030 gives 10 20 30 under the RGB formats and 30 20 10 under the BGR ones. Where
  // `y_invert` is set, the second row of words is expected first.
  const struct {
    std::uint32_t format;
    bool y_invert;
    Pixels expected;
  } cases[] = {
      {WL_SHM_FORMAT_XRGB8888, false,
       Pixels{0x10, 0x20, 0x30, 255, 0x40, 0x50, 0x60, 255,  //
              0x70, 0x80, 0x90, 255, 0xa0, 0xb0, 0xc0, 255}},
      {WL_SHM_FORMAT_ARGB8888, true,
       Pixels{0x70, 0x80, 0x90, 255, 0xa0, 0xb0, 0xc0, 255,  //
              0x10, 0x20, 0x30, 255, 0x40, 0x50, 0x60, 255}},
      {WL_SHM_FORMAT_XBGR8888, false,
       Pixels{0x30, 0x20, 0x10, 255, 0x60, 0x50, 0x40, 255,  //
              0x90, 0x80, 0x70, 255, 0xc0, 0xb0, 0xa0, 255}},
      {WL_SHM_FORMAT_ABGR8888, true,
       Pixels{0x90, 0x80, 0x70, 255, 0xc0, 0xb0, 0xa0, 255,  //
              0x30, 0x20, 0x10, 255, 0x60, 0x50, 0x40, 255}},
  };
  // Two pixels take 8 bytes, so a stride of 12 leaves 4 bytes of padding after each row.
  const auto bytes = frame_bytes(words, 12);
  for (const auto& c : cases) {
    auto image = shm_frame_to_rgba(bytes, {c.format, 2, 2, 12, c.y_invert});
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->height, 2u);
    EXPECT_THAT(image->pixels, ::testing::ElementsAreArray(c.expected))
        << "format " << c.format << " y_invert " << c.y_invert;
  }
}

TEST(ShmFrame, TenBitChannelsKeepTheirTopEightBits) {
  // Shifting each channel right by two gives the expected bytes: 0x3ff becomes 0xff, 0x200 becomes
  // 0x80 and 0x004 becomes 0x01. The top two bits are zero, yet alpha must still be 255.
  const std::uint32_t word = 0x3ffu << 20 | 0x200u << 10 | 0x004u;
  const auto bytes = frame_bytes({{word}}, 4);
  auto rgb = shm_frame_to_rgba(bytes, {WL_SHM_FORMAT_XRGB2101010, 1, 1, 4, false});
  ASSERT_TRUE(rgb) << rgb.error();
  EXPECT_THAT(rgb->pixels, ::testing::ElementsAre(0xff, 0x80, 0x01, 255));
  // The same word in the other channel order swaps the outer two bytes and leaves green alone.
  auto bgr = shm_frame_to_rgba(bytes, {WL_SHM_FORMAT_XBGR2101010, 1, 1, 4, false});
  ASSERT_TRUE(bgr) << bgr.error();
  EXPECT_THAT(bgr->pixels, ::testing::ElementsAre(0x01, 0x80, 0xff, 255));
}

TEST(ShmFrame, UnreadableFramesAreErrors) {
  const std::vector<std::uint8_t> bytes(64, 0);
  // Each case breaks one rule. Four pixels need a stride of at least 16, so 12 is too narrow, and
  // two rows of 16 need 32 bytes, so 31 is too short. The RGB565 case has enough bytes and fails
  // on its format.
  const struct {
    ShmFrameLayout layout;
    std::size_t size;
    const char* why;
  } cases[] = {
      {{WL_SHM_FORMAT_RGB565, 2, 2, 8, false}, 16, "a format it does not read"},
      {{WL_SHM_FORMAT_XRGB8888, 4, 2, 16, false}, 31, "one byte short"},
      {{WL_SHM_FORMAT_XRGB8888, 4, 2, 12, false}, 64, "rows narrower than the width"},
      {{WL_SHM_FORMAT_XRGB8888, 0, 2, 0, false}, 64, "no pixels"},
  };
  for (const auto& c : cases) {
    // `first` requires a size within the 64-byte buffer, so a new case with a larger size needs a
    // larger buffer.
    EXPECT_FALSE(shm_frame_to_rgba(std::span(bytes).first(c.size), c.layout)) << c.why;
  }
}

}  // namespace
}  // namespace pictavo
