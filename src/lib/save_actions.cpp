#include "lib/save_actions.h"

namespace pictavo {

std::expected<void, std::string> copy_and_save(App&, const RgbaImage&, const Settings&) {
  return std::unexpected(std::string("Saving is not available in this build"));
}

}  // namespace pictavo
