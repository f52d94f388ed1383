#pragma once
#include <optional>
#include <string_view>

namespace pictavo {

enum class CaptureMode { Area = 0, Fullscreen = 1, Window = 2 };

std::string_view to_text(CaptureMode mode);
// Exact, case-sensitive: "area", "fullscreen" or "window".
std::optional<CaptureMode> capture_mode_from_text(std::string_view text);

}  // namespace pictavo
