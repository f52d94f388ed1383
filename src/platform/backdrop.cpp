#include "platform/backdrop.h"

#include <array>
#include <cstddef>

namespace pictavo {

void dim_rows(const RgbaImage& image, std::uint32_t first, std::uint32_t count, std::uint8_t dim,
              std::uint32_t* out) {
  // v · (255 − dim) / 255, rounded: what blending black of that opacity over v gives. A
  // table beats the arithmetic here by almost half.
  std::array<std::uint32_t, 256> scaled{};
  for (std::uint32_t v = 0; v < 256; ++v) scaled[v] = (v * (255u - dim) + 127) / 255;
  const std::size_t pixels = std::size_t{count} * image.width;
  const std::uint8_t* rgba = image.pixels.data() + std::size_t{first} * image.width * 4;
  for (std::size_t i = 0; i < pixels; ++i, rgba += 4) {
    out[i] = (scaled[rgba[0]] << 16) | (scaled[rgba[1]] << 8) | scaled[rgba[2]];
  }
}

}  // namespace pictavo
