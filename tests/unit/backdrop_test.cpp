#include "platform/backdrop.h"

#include <gtest/gtest.h>

#include <vector>

namespace pictavo::testing {
namespace {

TEST(BackdropTest, RowsAreDimmedAsTheirPageBlendsBlackOverThem) {
  // Two rows of two pixels; only the second row is asked for.
  RgbaImage image{2, 2,
                  PixelBytes{1, 2, 3, 255, 4, 5, 6, 255,  //
                             0, 128, 255, 255, 255, 255, 255, 0}};
  std::vector<std::uint32_t> out(2, 0xdeadbeef);
  dim_rows(image, 1, 1, 89, out.data());
  // 255 · 166 / 255 = 166 (0xa6) and 128 · 166 / 255 = 83.3; alpha plays no part.
  EXPECT_EQ(out[0], 0x0053a6u);
  EXPECT_EQ(out[1], 0xa6a6a6u);

  dim_rows(image, 0, 1, 0, out.data());  // no dimming: the words of the pixels themselves
  EXPECT_EQ(out[0], 0x010203u);
  EXPECT_EQ(out[1], 0x040506u);
}

}  // namespace
}  // namespace pictavo::testing
