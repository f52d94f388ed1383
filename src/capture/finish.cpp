/*
 * Turns the overlay page's final request into an image and carries out the chosen action on it.
 * parse_finish_args makes FinishArgs from the header, and finish_session passes them to
 * take_image, which holds the frames lock while map_selection converts the page rectangle to frame
 * pixels. The pixels then come by one of three routes: a crop of the frame, that crop with patches
 * pasted over it, or a whole image from the page. The result owns its memory, so run_action needs
 * no frame and can work after the session has ended.
 */
#include "capture/finish.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "capture/frame_info.h"
#include "capture/session.h"
#include "lib/app.h"
#include "lib/logging.h"
#include "lib/save_actions.h"
#include "output/image_decode.h"
#include "overlay/overlay_windows.h"
#include "overlay/pins.h"

namespace pictavo {
namespace {

// Bytes from 0x80 up fail whether char is signed or not: they are either negative or above 0x7e.
// An empty text passes and is left for the JSON reader to reject.
bool printable_ascii(const std::string& text) {
  return std::ranges::all_of(text, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// Rounded half away from zero (std::round), clamped to [0, limit], saturated on the way.
std::uint32_t mapped_edge(double page_pixels, double scale, std::uint32_t limit) {
  // For example 100.5 page pixels at scale 1.5 are 150.75, which becomes 151.
  double rounded = std::round(page_pixels * scale);
  if (!(rounded > 0)) return 0;  // also a non-number
  // Compared while still a double, because converting a value that does not fit the integer type
  // is undefined.
  if (rounded >= limit) return limit;
  return static_cast<std::uint32_t>(rounded);
}

// Cuts `rect` out of a frame the session no longer needs, within the frame's own memory:
// each row moves towards the start and never past its source, so one forward pass is
// safe. No fresh memory: on a virtual machine a 4K image's fresh pages cost tens of
// milliseconds more than the copy.
RgbaImage crop_in_place(RgbaImage image, const CropRect& rect) {
  // `rect` must lie inside the image, as map_selection ensures; nothing is checked here.
  const std::size_t row_bytes = std::size_t{rect.width} * 4;
  std::uint8_t* pixels = image.pixels.data();
  for (std::uint32_t row = 0; row < rect.height; ++row) {
    // With a 4 pixel wide image and a crop 2 wide at x0 = 1, y0 = 0, row 0 moves from byte 4 to 0
    // and row 1 from byte 20 to 8.
    const std::size_t from = ((std::size_t{rect.y0} + row) * image.width + rect.x0) * 4;
    // Source and target can overlap, hence memmove. They coincide when the crop starts at the top
    // left corner and spans the full width, and then nothing is copied.
    if (from != row * row_bytes) std::memmove(pixels + row * row_bytes, pixels + from, row_bytes);
  }
  // The size changes only after the loop, which needs the old image width to find its source rows.
  image.pixels.resize(row_bytes * rect.height);
  image.width = rect.width;
  image.height = rect.height;
  return image;
}

// The image together with its monitor's position and scale, copied out of the frame because a pin
// is created after the session has been reset.
struct FinishedImage {
  RgbaImage image;
  PinOrigin origin;
};

// What the page of overlay `label` left in shared memory for the core.
std::expected<PageImage, std::string> shared_page_image(App& app, const std::string& label) {
  if (!app.platform.frame_sharing) {
    return std::unexpected(std::string("Annotated image was not shared"));
  }
  return app.platform.frame_sharing->open_page_image(label);
}

// Everything up to here leaves the session as it was, so the page can show the error and the
// user can try again.
std::expected<RgbaImage, std::string> page_image(App& app, const std::string& label,
                                                 const FinishArgs& args, std::string_view bytes,
                                                 const CropRect& expected) {
  if (args.format == PageImageFormat::Rgba) {
    // Raw pixels have no header of their own, so the size the page claims must match the selection
    // exactly; otherwise rows would be read at the wrong width.
    if (args.width != expected.width || args.height != expected.height) {
      return std::unexpected(fmt::format("Annotated image is {}x{}, expected {}x{}", args.width,
                                         args.height, expected.width, expected.height));
    }
    if (args.shared) {
      auto taken = shared_page_image(app, label);
      if (!taken) return std::unexpected(taken.error());
      // The shared object states its own size, separately from the arguments, and both have to
      // agree with the selection.
      if (taken->width != expected.width || taken->height != expected.height) {
        return std::unexpected(fmt::format("Annotated image is {}x{}, expected {}x{}", taken->width,
                                           taken->height, expected.width, expected.height));
      }
      const std::size_t size = std::size_t{expected.width} * expected.height * 4;
      RgbaImage image{expected.width, expected.height, PixelBytes(size)};
      // Asked for as one long row, since source and target are both tightly packed.
      if (!taken->read_rows(0, size, 1, image.pixels.data(), size)) {
        return std::unexpected(std::string("Annotated image could not be read"));
      }
      return image;
    }
    if (bytes.size() != std::size_t{expected.width} * expected.height * 4) {
      return std::unexpected(fmt::format("Annotated image has {} bytes, expected {}", bytes.size(),
                                         std::size_t{expected.width} * expected.height * 4));
    }
    // The body is only a view, so its bytes are copied into an image that owns them.
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return RgbaImage{expected.width, expected.height, {data, data + bytes.size()}};
  }
  auto decoded = decode_image(bytes);
  if (!decoded) return std::unexpected(decoded.error());
  // An encoded image knows its own size, so a mismatch is logged and the image goes on as decoded,
  // not resized.
  if (decoded->width != expected.width || decoded->height != expected.height) {
    logging::lib().warn("annotated export is ({}, {}), expected {}x{}", decoded->width,
                        decoded->height, expected.width, expected.height);
  }
  return decoded;
}

// The RGBA bytes the patches fill, once each is known to lie inside a width × height image.
std::expected<std::size_t, std::string> patch_bytes(std::span<const PixelRect> patches,
                                                    std::uint32_t width, std::uint32_t height) {
  // Patches may overlap; each still brings its full bytes, so the total can exceed the image's own
  // size. An empty list needs 0 bytes.
  std::size_t total = 0;
  for (std::size_t i = 0; i < patches.size(); ++i) {
    const PixelRect& p = patches[i];
    // The order matters: once x < width is known, width - x cannot wrap. Adding instead could: in
    // a 100 pixel wide image, x = 90 with width 4294967290 sums to 84 in 32 bits and would pass,
    // while the subtraction compares the width with 10.
    if (p.width == 0 || p.height == 0 || p.x >= width || p.y >= height || p.width > width - p.x ||
        p.height > height - p.y) {
      return std::unexpected(
          fmt::format("Annotation patch {} ({}, {}, {}x{}) is not inside the {}x{} image", i, p.x,
                      p.y, p.width, p.height, width, height));
    }
    total += std::size_t{p.width} * p.height * 4;  // each at most the image, so no overflow
  }
  return total;
}

// The frame under the selection with the page's patches pasted over it.
std::expected<RgbaImage, std::string> patched_image(App& app, const std::string& label,
                                                    const FinishArgs& args, std::string_view bytes,
                                                    RgbaImage& frame, const CropRect& mapped) {
  // Patch positions count from the selection's corner, so the page must have used the same
  // selection size as the one mapped here.
  if (args.width != mapped.width || args.height != mapped.height) {
    return std::unexpected(fmt::format("Annotated image is {}x{}, expected {}x{}", args.width,
                                       args.height, mapped.width, mapped.height));
  }
  auto need = patch_bytes(*args.patches, mapped.width, mapped.height);
  if (!need) return std::unexpected(need.error());
  std::optional<PageImage> shared;
  // Used only when the patches came as the body; with shared memory the bytes are read through
  // `shared` instead.
  std::span<const std::uint8_t> pixels(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       bytes.size());
  const std::size_t row = std::size_t{mapped.width} * 4;
  if (args.shared) {
    auto taken = shared_page_image(app, label);
    if (!taken) return std::unexpected(taken.error());
    // shared memory holds whole rows of the image's width: the patches, then padding
    const std::size_t rows = (*need + row - 1) / row;
    // The row count is rounded up: a selection 100 pixels wide has rows of 400 bytes, so patches
    // of 1000 bytes take (1000 + 399) / 400 = 3 rows, the last one half empty.
    if (taken->width != mapped.width || taken->height != rows) {
      return std::unexpected(fmt::format("Annotation patches were shared as {}x{}, expected {}x{}",
                                         taken->width, taken->height, mapped.width, rows));
    }
    // Moved out of the block so that the object outlives it and can be read after the crop.
    shared = std::move(*taken);
  } else if (pixels.size() != *need) {
    return std::unexpected(
        fmt::format("Annotation patches have {} bytes, expected {}", pixels.size(), *need));
  }
  // every check passed: the session ends with this image, and needs its frame no more
  RgbaImage image = crop_in_place(std::exchange(frame, {}), mapped);
  if (!shared) {
    if (auto pasted = paste_patches(image, *args.patches, pixels); !pasted) {
      return std::unexpected(pasted.error());
    }
    return image;
  }
  // each patch's rows read straight to their place
  std::size_t offset = 0;
  // The patches lie back to back in the source, whatever its row width: one of 10x2 pixels
  // advances the offset by 80 bytes.
  for (const PixelRect& p : *args.patches) {
    const std::size_t row_bytes = std::size_t{p.width} * 4;
    // The first pixel of the patch in the cropped image; read_rows then steps by a full image row
    // for each further patch row.
    std::uint8_t* at = image.pixels.data() + (std::size_t{p.y} * image.width + p.x) * 4;
    // the object was checked to hold every byte: only one cut short meanwhile fails here
    if (!shared->read_rows(offset, row_bytes, p.height, at, row)) {
      return std::unexpected(std::string("Annotation patches could not be read"));
    }
    offset += row_bytes * p.height;
  }
  return image;
}

// Produces the final image while holding the frames lock, which keeps the reference to the frame
// valid. The lock is released on return, before finish_session resets the session.
std::expected<FinishedImage, std::string> take_image(App& app, const std::string& label,
                                                     const FinishArgs& args,
                                                     std::string_view bytes) {
  const CssRect& rect = args.rect;
  auto frames = app.capture.frames.lock();
  if (!frames) return std::unexpected(std::string("Frame lock poisoned"));
  auto found = (*frames)->find(label);
  if (found == (*frames)->end()) return std::unexpected(std::string("Capture expired"));
  Frame& frame = found->second;
  // The scale is measured from the frame's real pixel width, so the selection follows the captured
  // image even if that differs from the reported monitor size.
  auto mapped = map_selection(rect, pixel_scale(frame), frame.pixels.width, frame.pixels.height);
  if (!mapped) return std::unexpected(mapped.error());

  FinishedImage finished{{}, {frame.x, frame.y, frame.scale_factor}};
  // without a page image (no annotations) the frame itself is cropped
  if (bytes.empty() && args.format == PageImageFormat::Encoded) {
    finished.image = crop_in_place(std::exchange(frame.pixels, {}), *mapped);
  } else if (args.patches) {
    // Only raw pixels get here, because parse_finish_args returns before reading `patches` for any
    // other format.
    auto patched = patched_image(app, label, args, bytes, frame.pixels, *mapped);
    if (!patched) return std::unexpected(patched.error());
    finished.image = std::move(*patched);
  } else {
    auto taken = page_image(app, label, args, bytes, *mapped);
    if (!taken) return std::unexpected(taken.error());
    finished.image = std::move(*taken);
  }
  return finished;
}

// [[x, y, width, height], ...] of whole pixels.
std::expected<std::vector<PixelRect>, std::string> parse_patches(const nlohmann::json& value) {
  // Checks shape and number range only. Whether a patch fits the image is left to patch_bytes, as
  // the image size is not known yet.
  const auto fail = [] {
    return std::unexpected(std::string("patches: expected a list of [x, y, width, height]"));
  };
  if (!value.is_array()) return fail();
  std::vector<PixelRect> patches;
  patches.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_array() || item.size() != 4) return fail();
    std::uint32_t fields[4];
    for (std::size_t i = 0; i < 4; ++i) {
      // Negative numbers and fractions are not unsigned, so they fail. The value is compared as 64
      // bits first, because reading 4294967296 straight into 32 bits would give 0.
      if (!item[i].is_number_unsigned() ||
          item[i].get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return fail();
      }
      fields[i] = item[i].get<std::uint32_t>();
    }
    patches.push_back({fields[0], fields[1], fields[2], fields[3]});
  }
  return patches;
}

}  // namespace

std::expected<FinishArgs, std::string> parse_finish_args(const std::optional<std::string>& header) {
  if (!header || !printable_ascii(*header)) {
    return std::unexpected(std::string("Missing capture arguments"));
  }
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(*header);
  } catch (const nlohmann::json::exception& failure) {
    return std::unexpected(std::string(failure.what()));
  }
  // Looking up a key in a non-object finds nothing, so without this test an array would be
  // reported as a missing `rect`.
  if (!value.is_object()) {
    return std::unexpected(
        fmt::format("capture arguments: expected an object, got {}", value.type_name()));
  }
  auto rect = value.find("rect");
  if (rect == value.end()) return std::unexpected(std::string("missing field `rect`"));
  auto parsed_rect = css_rect_from_json(*rect);
  if (!parsed_rect) return std::unexpected(parsed_rect.error());
  auto action = value.find("action");
  if (action == value.end()) return std::unexpected(std::string("missing field `action`"));
  if (!action->is_string()) return std::unexpected(std::string("action: expected a string"));
  FinishArgs args;
  args.rect = *parsed_rect;
  // The name is not checked here; run_action rejects one it does not know.
  args.action = action->get<std::string>();
  auto format = value.find("format");
  // A missing format counts as "png". Size, `shared` and `patches` belong to raw pixels and are
  // ignored in this case, even if malformed.
  if (format == value.end() || *format == "png") return args;
  if (*format != "rgba") return std::unexpected(std::string(R"(format: expected "png" or "rgba")"));
  args.format = PageImageFormat::Rgba;
  // Both sizes are required for raw pixels. Zero is accepted here but fails later, since a mapped
  // selection is at least 1x1.
  for (auto [name, field] : {std::pair{"width", &args.width}, std::pair{"height", &args.height}}) {
    auto found = value.find(name);
    if (found == value.end() || !found->is_number_unsigned() ||
        found->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(fmt::format("{}: expected a whole number of pixels", name));
    }
    *field = found->get<std::uint32_t>();
  }
  if (auto shared = value.find("shared"); shared != value.end()) {
    if (!shared->is_boolean())
      return std::unexpected(std::string("shared: expected true or false"));
    args.shared = shared->get<bool>();
  }
  // An empty list is not the same as none: it still selects the patch route, where an empty body
  // then yields the plain crop.
  if (auto patches = value.find("patches"); patches != value.end()) {
    auto parsed = parse_patches(*patches);
    if (!parsed) return std::unexpected(parsed.error());
    args.patches = std::move(*parsed);
  }
  return args;
}

std::expected<void, std::string> paste_patches(RgbaImage& image, std::span<const PixelRect> patches,
                                               std::span<const std::uint8_t> pixels) {
  // This check is what keeps the unchecked copies below inside both buffers.
  auto need = patch_bytes(patches, image.width, image.height);
  if (!need) return std::unexpected(need.error());
  if (pixels.size() != *need) {
    return std::unexpected(
        fmt::format("Annotation patches have {} bytes, expected {}", pixels.size(), *need));
  }
  const std::uint8_t* from = pixels.data();
  for (const PixelRect& p : patches) {
    const std::size_t row_bytes = std::size_t{p.width} * 4;
    for (std::uint32_t row = 0; row < p.height; ++row) {
      // In an image 100 pixels wide, a patch at x = 10, y = 2 starts at byte (2 * 100 + 10) * 4 =
      // 840. Where patches overlap, the later one wins.
      std::memcpy(image.pixels.data() + ((std::size_t{p.y} + row) * image.width + p.x) * 4, from,
                  row_bytes);
      from += row_bytes;
    }
  }
  return {};
}

std::expected<CropRect, std::string> map_selection(const CssRect& rect, double pixel_scale,
                                                   std::uint32_t image_width,
                                                   std::uint32_t image_height) {
  // The far edge is rounded from x + w, not from w. At scale 1.5, x = 1 and w = 1 give the edges 2
  // and 3, a width of 1, while rounding w alone would give 2. Selections that touch on the page
  // therefore touch in the image.
  std::uint32_t x0 = mapped_edge(rect.x, pixel_scale, image_width);
  std::uint32_t x1 = mapped_edge(rect.x + rect.w, pixel_scale, image_width);
  std::uint32_t y0 = mapped_edge(rect.y, pixel_scale, image_height);
  std::uint32_t y1 = mapped_edge(rect.y + rect.h, pixel_scale, image_height);
  // Also catches a selection wholly outside the image, whose edges clamp to the same value, and
  // keeps the subtractions below from wrapping.
  if (x1 <= x0 || y1 <= y0) return std::unexpected(std::string("Selection is empty"));
  return CropRect{x0, y0, x1 - x0, y1 - y0};
}

namespace {

using Answer = std::expected<std::optional<std::string>, std::string>;

// An error is a failed action, nullopt one that succeeded without a path to report. Only the copy
// branch uses `on_clipboard`.
Answer run_action(App& app, FinishedImage finished, const FinishArgs& args,
                  const std::function<void()>& on_clipboard) {
  Settings settings = current_settings(app);
  // Refers into `finished`, so it must not be read once the pin branch has moved the image away.
  const RgbaImage& image = finished.image;
  const std::string& action = args.action;
  if (action == "copy") {
    if (auto copied = copy_action(app, image, settings, CopySource::Overlay, on_clipboard);
        !copied) {
      return std::unexpected(copied.error());
    }
    return std::nullopt;
  }
  if (action == "save") {
    auto path = save_action(app, image, settings);
    if (!path) return std::unexpected(path.error());
    return Answer(path->string());
  }
  if (action == "save_as") {
    auto path = save_with_dialog(app, image, settings);
    if (!path) return std::unexpected(path.error());
    // The outer result carries a failure; an empty inner one means no file was written, which is
    // not an error.
    if (!*path) return std::nullopt;
    return Answer((*path)->string());
  }
  if (action == "pin") {
    // The pin gets the selection in page pixels, with the monitor's origin and scale alongside to
    // place it.
    if (auto pinned = create_pin(app, std::move(finished.image), args.rect, finished.origin);
        !pinned) {
      return std::unexpected(pinned.error());
    }
    return std::nullopt;
  }
  return std::unexpected(fmt::format("Unknown action {}", action));
}

}  // namespace

std::expected<std::optional<std::string>, std::string> finish_session(App& app,
                                                                      const std::string& label,
                                                                      const FinishArgs& args,
                                                                      std::string_view bytes) {
  auto finished = take_image(app, label, args, bytes);
  // Returning here skips end_session, so the overlays stay open to show the message.
  if (!finished) return std::unexpected(finished.error());

  // The session is over from here, whatever the action does. A copy ends it once the
  // clipboard offers the image: a paste need not wait for the overlays to close.
  bool ended = false;
  // Captures locals by reference, so it must not be called after finish_session has returned.
  auto end_session = [&] {
    on_main_thread(app, [&app] { close_overlays(app); });
    reset_session(app);
    ended = true;
  };
  // Other actions, a save dialog among them, start only after the session has been ended.
  if (args.action != "copy") end_session();
  auto answer = run_action(app, std::move(*finished), args, end_session);
  // Covers a copy that returned without calling back, such as one that failed early; otherwise its
  // overlays would stay open.
  if (!ended) end_session();
  // No page is left to show the answer, so the user learns of a failure from a toast.
  if (!answer) report_capture_failure(app, answer.error());
  return answer;
}

}  // namespace pictavo
