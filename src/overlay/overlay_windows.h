#pragma once
#include <expected>
#include <string>
#include <vector>

namespace pictavo {

struct App;

// One hidden overlay window per label, placed on its monitor; each is shown once its page
// has drawn the frozen frame. Worker thread.
std::expected<void, std::string> create_overlays(App& app, const std::vector<std::string>& labels);

}  // namespace pictavo
