#pragma once
// Output pixels read in process with the wlroots screen-copy protocol, over a connection of
// our own to the compositor: a subprocess per output cost ten times the copy itself.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "lib/rgba_image.h"
#include "platform/screen_capture.h"

namespace pictavo {

// A frame as the compositor wrote it into shared memory: a wl_shm format code, rows of
// `stride` bytes, bottom row first when `y_invert`.
struct ShmFrameLayout {
  std::uint32_t format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  bool y_invert = false;
};

// Opaque RGBA, rows top to bottom; an error for a format it does not read or data too short.
std::expected<RgbaImage, std::string> shm_frame_to_rgba(std::span<const std::uint8_t> data,
                                                        const ShmFrameLayout& layout);

class WlrScreenCopy {
 public:
  // Connects to the compositor named by WAYLAND_DISPLAY; an error when it offers no screen
  // copy, or no shared memory or output names to go with it.
  static std::expected<std::unique_ptr<WlrScreenCopy>, std::string> open();
  ~WlrScreenCopy();
  WlrScreenCopy(const WlrScreenCopy&) = delete;
  WlrScreenCopy& operator=(const WlrScreenCopy&) = delete;

  // The whole output that matches the monitor by name, or else by logical position, without
  // the pointer unless the compositor draws it in software. Nothing when no output matches or
  // the output is rotated or flipped (left to another route). Any thread; calls take turns.
  std::expected<std::optional<RgbaImage>, std::string> capture(const MonitorInfo& monitor);

  struct Connection;

 private:
  explicit WlrScreenCopy(std::unique_ptr<Connection> connection);
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;  // none after it broke, until the next capture
};

}  // namespace pictavo
