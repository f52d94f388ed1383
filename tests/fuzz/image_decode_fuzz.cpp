// The decoder reads the page's annotated export and the image files the history points at,
// which may have been replaced by anything.
#include "fuzz_input.h"
#include "output/image_decode.h"

namespace {

using pictavo::fuzz::require;

void check(const std::expected<pictavo::RgbaImage, std::string>& image, bool opaque) {
  if (!image) {
    require(!image.error().empty(), "a refused image says why");
    return;
  }
  require(image->width >= 1 && image->height >= 1, "a decoded image has pixels");
  require(image->width <= pictavo::kMaxDecodedSide && image->height <= pictavo::kMaxDecodedSide,
          "a decoded image is within the side limit");
  require(std::uint64_t{image->width} * image->height <= pictavo::kMaxDecodedPixels,
          "a decoded image is within the pixel limit");
  require(image->pixels.size() == std::size_t{image->width} * image->height * 4,
          "four bytes for every pixel");
  if (opaque) {
    for (std::size_t i = 3; i < image->pixels.size(); i += 4) {
      require(image->pixels[i] == 255, "JPEG pixels are opaque");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = pictavo::fuzz::as_text(data, size);
  check(pictavo::decode_image(bytes), bytes.starts_with("\xff\xd8\xff"));
  // By a file's extension the content is decoded as that format, whatever it looks like.
  check(pictavo::decode_image(bytes, pictavo::ImageFormat::Png), false);
  check(pictavo::decode_image(bytes, pictavo::ImageFormat::Jpeg), true);
  return 0;
}
