#pragma once
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

namespace pictavo {

struct App;
struct Frame;

// Page pixels per image pixel of a frame: image width over logical width, 1 when the
// logical width is not positive.
double pixel_scale(const Frame& frame);

// The overlay page's view of its frame: numbers, texts and the window list, never pixels.
std::expected<nlohmann::ordered_json, std::string> get_frame_info(App& app,
                                                                  const std::string& label);

}  // namespace pictavo
