#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "lib/app.h"

namespace pictavo {

// Shows and focuses the window with this label, or creates it centred with the minimum
// size of the app windows. Main thread.
std::expected<void, std::string> open_app_window(App& app, const std::string& label,
                                                 const std::string& title, int width, int height);

// Labels of the windows that exist now, filtered by prefix. Main thread.
std::vector<std::string> labels_with_prefix(App& app, std::string_view prefix);

}  // namespace pictavo
