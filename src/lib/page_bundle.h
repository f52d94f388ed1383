#pragma once
// The page bundle, built by npm and linked into the program.
#include <optional>
#include <string_view>

#include "platform/window_service.h"

namespace pictavo {

// "/index.html" (or "/"), "/index.js" and "/index.css"; anything else is not in the bundle.
std::optional<PageAsset> find_page_asset(std::string_view path);

}  // namespace pictavo
