#pragma once
// Hands the frozen frames to the overlay pages by a faster road than the image scheme. The
// scheme stays the fallback: a page reads a frame here only when it was published.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "lib/rgba_image.h"

namespace pictavo {

// An image a page left for the program, read where its bytes are needed rather than copied
// whole first (a 4K image's fresh memory costs more than reading it).
struct PageImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Reads `rows` runs of `row_bytes` each, from byte `offset` of its RGBA pixels on, into
  // `into`, `stride` bytes apart; false when it holds fewer bytes or the read fails.
  std::function<bool(std::size_t offset, std::size_t row_bytes, std::size_t rows,
                     std::uint8_t* into, std::size_t stride)>
      read_rows;
};

class FrameSharing {
 public:
  virtual ~FrameSharing() = default;
  // Makes `image` readable by the page of the overlay `label`, replacing what that label
  // had. Any thread.
  virtual std::expected<void, std::string> publish(const std::string& label,
                                                   const RgbaImage& image) = 0;
  // Takes back everything published. Any thread.
  virtual void withdraw_all() = 0;
  // The image the page of the overlay `label` left for the program (an annotated selection
  // hands over faster this way than as a request body), removed as it is opened: readable
  // until the answer is dropped. Any thread.
  virtual std::expected<PageImage, std::string> open_page_image(const std::string& label) = 0;
};

}  // namespace pictavo
