// The finish call's "x-args" header comes from the page, and the selection it carries is
// mapped onto the frozen frame with the monitor's scale.
#include <optional>
#include <string>

#include "capture/finish.h"
#include "fuzz_input.h"

namespace {

using pictavo::fuzz::require;

void check_mapping(const pictavo::CssRect& rect, double scale, std::uint32_t width,
                   std::uint32_t height) {
  auto mapped = pictavo::map_selection(rect, scale, width, height);
  if (!mapped) return;
  require(mapped->width >= 1 && mapped->height >= 1, "a mapped selection is not empty");
  require(std::uint64_t{mapped->x0} + mapped->width <= width, "a mapped selection fits across");
  require(std::uint64_t{mapped->y0} + mapped->height <= height, "a mapped selection fits down");
}

}  // namespace

// Input: the header up to the first newline; after it the raw bits of the monitor's scale,
// the image's width and height, and one more rectangle (x, y, w, h) that JSON could not
// express, such as one holding NaN or an infinity.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = pictavo::fuzz::as_text(data, size);
  const std::size_t newline = input.find('\n');
  const std::string header(input.substr(0, newline));
  std::string_view tail = newline == std::string_view::npos ? "" : input.substr(newline + 1);
  double scale = pictavo::fuzz::take<double>(tail);
  std::uint32_t width = pictavo::fuzz::take<std::uint32_t>(tail);
  std::uint32_t height = pictavo::fuzz::take<std::uint32_t>(tail);
  if (newline == std::string_view::npos) {
    scale = 1.5;
    width = 2880;
    height = 1620;
  }
  pictavo::CssRect raw;
  raw.x = pictavo::fuzz::take<double>(tail);
  raw.y = pictavo::fuzz::take<double>(tail);
  raw.w = pictavo::fuzz::take<double>(tail);
  raw.h = pictavo::fuzz::take<double>(tail);

  auto args = pictavo::parse_finish_args(std::optional<std::string>(header));
  if (args) {
    if (args->format == pictavo::PageImageFormat::Encoded) {
      require(args->width == 0 && args->height == 0, "encoded images carry no size");
    }
    check_mapping(args->rect, scale, width, height);
  } else {
    require(!args.error().empty(), "refused arguments say why");
  }
  check_mapping(raw, scale, width, height);
  return 0;
}
