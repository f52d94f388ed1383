#pragma once
// The system clipboard. Main thread; this process stays the owner of what it places.
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "lib/rgba_image.h"

namespace pictavo {

using SharedPng = std::shared_ptr<const std::vector<std::uint8_t>>;
// An image's PNG, still being encoded on another thread; null when the encoding failed.
using PendingPng = std::shared_future<SharedPng>;

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // `png` is the same image encoded, which is what most programs paste; the pixels are there
  // for systems that want raw bitmaps.
  virtual std::expected<void, std::string> set_image(const RgbaImage& image,
                                                     std::vector<std::uint8_t> png) = 0;
  virtual std::expected<void, std::string> set_text(const std::string& text) = 0;
  // Offers the image before its PNG is ready, so that it is on the clipboard while it is being
  // encoded; a program that asks for it meanwhile waits for `png`. False when this clipboard
  // cannot: then set_image once the PNG is there.
  virtual std::expected<bool, std::string> offer_image(const RgbaImage&, PendingPng) {
    return false;
  }
};

}  // namespace pictavo
