/*
 * Turns capture modes into words and back, with to_text as the one place that spells them.
 */
#include "lib/capture_mode.h"

namespace pictavo {

std::string_view to_text(CaptureMode mode) {
  switch (mode) {
    case CaptureMode::Area:
      return "area";
    case CaptureMode::Fullscreen:
      return "fullscreen";
    case CaptureMode::Window:
      return "window";
  }
  // Reached only by a value that is none of the enumerators.
  return "area";
}

std::optional<CaptureMode> capture_mode_from_text(std::string_view text) {
  for (CaptureMode mode : {CaptureMode::Area, CaptureMode::Fullscreen, CaptureMode::Window}) {
    if (text == to_text(mode)) return mode;
  }
  return std::nullopt;
}

}  // namespace pictavo
