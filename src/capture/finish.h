#pragma once
// The end of an overlay phase: the page's selection mapped onto the frozen frame, the image
// taken from the page or cropped from the frame, the session ended and the action run.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/css_rect.h"
#include "lib/rgba_image.h"

namespace pictavo {

struct App;

// How the page sends an annotated selection: raw RGBA at the selection's physical size
// (cheap on both sides), or an encoded image.
enum class PageImageFormat { Encoded, Rgba };

// Physical pixels of the selection's image, from its top-left corner.
struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

struct FinishArgs {
  CssRect rect;
  std::string action;
  PageImageFormat format = PageImageFormat::Encoded;
  // the size of raw pixels, which carry none of their own
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // raw pixels left in shared memory by the page instead of sent as the body
  bool shared = false;
  // When present, the raw pixels are only these parts of the image, one after another; the
  // rest is the frame, which the core crops itself.
  std::optional<std::vector<PixelRect>> patches;
};

// Pixels of the frame's image; width and height are at least 1.
struct CropRect {
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const CropRect&) const = default;
};

// The "x-args" header of a finish call; absent or not printable ASCII is "Missing capture
// arguments", bad JSON the reader's message.
std::expected<FinishArgs, std::string> parse_finish_args(const std::optional<std::string>& header);

// Each edge rounded on its own, halves away from zero, exactly as the page rounds its
// export, then clamped to the image. Fails with "Selection is empty".
std::expected<CropRect, std::string> map_selection(const CssRect& rect, double pixel_scale,
                                                   std::uint32_t image_width,
                                                   std::uint32_t image_height);

// Pastes `patches` over `image`, each taken in turn from `pixels` as width × height RGBA. Every
// patch and the byte count are checked before anything is written.
std::expected<void, std::string> paste_patches(RgbaImage& image, std::span<const PixelRect> patches,
                                               std::span<const std::uint8_t> pixels);

// Worker thread. Answers the written file's path, or nullopt when the action writes none.
std::expected<std::optional<std::string>, std::string> finish_session(App& app,
                                                                      const std::string& label,
                                                                      const FinishArgs& args,
                                                                      std::string_view bytes);

}  // namespace pictavo
