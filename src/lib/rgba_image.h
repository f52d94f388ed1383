#pragma once
#include <cstdint>
#include <vector>

namespace pictavo {

// Four bytes per pixel (R, G, B, A), rows top to bottom, no padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

}  // namespace pictavo
