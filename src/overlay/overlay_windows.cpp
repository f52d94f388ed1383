#include "overlay/overlay_windows.h"

namespace pictavo {

std::expected<void, std::string> create_overlays(App&, const std::vector<std::string>&) {
  return std::unexpected(std::string("Overlay windows are not available in this build"));
}

}  // namespace pictavo
