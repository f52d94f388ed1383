#pragma once
#include <expected>
#include <string>

#include "lib/rgba_image.h"
#include "lib/settings.h"

namespace pictavo {

struct App;

// Clipboard, save folder, history and the toast "Full screen copied and saved".
std::expected<void, std::string> copy_and_save(App& app, const RgbaImage& image,
                                               const Settings& settings);

}  // namespace pictavo
