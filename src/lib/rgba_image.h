#pragma once
#include <cstdint>

#include "platform/pixel_memory.h"

namespace pictavo {

// Four bytes per pixel (R, G, B, A), rows top to bottom, no padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelBytes pixels;
};

}  // namespace pictavo
