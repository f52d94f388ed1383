#pragma once
// The system clipboard. Main thread; this process stays the owner of what it places.
#include <expected>
#include <string>

#include "lib/rgba_image.h"

namespace pictavo {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::expected<void, std::string> set_image(const RgbaImage& image) = 0;
  virtual std::expected<void, std::string> set_text(const std::string& text) = 0;
};

}  // namespace pictavo
