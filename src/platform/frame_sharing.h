#pragma once
// Hands the frozen frames to the overlay pages by a faster road than the image scheme. The
// scheme stays the fallback: a page reads a frame here only when it was published.
#include <expected>
#include <string>

#include "lib/rgba_image.h"

namespace pictavo {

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
  // hands over faster this way than as a request body), removed as it is taken. Any thread.
  virtual std::expected<RgbaImage, std::string> take_page_image(const std::string& label) = 0;
};

}  // namespace pictavo
