#pragma once
// The system clipboard. Main thread; this process stays the owner of what it places.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "lib/rgba_image.h"

namespace pictavo {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // `png` is the same image encoded, which is what most programs paste; the pixels are there
  // for systems that want raw bitmaps.
  virtual std::expected<void, std::string> set_image(const RgbaImage& image,
                                                     std::vector<std::uint8_t> png) = 0;
  virtual std::expected<void, std::string> set_text(const std::string& text) = 0;
};

}  // namespace pictavo
