/*
 * Supplies the settings record's defaults, with the save folder worked out from the environment.
 */
#include "lib/settings.h"

#include <cstdlib>
#include <filesystem>

#include "platform/user_dirs.h"

namespace pictavo {

std::string default_save_folder() {
  const char* home = std::getenv("HOME");
  // Only an unset HOME falls through to USERPROFILE; one set to empty is used.
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr) return {};
  std::filesystem::path pictures =
      user_pictures_dir(home).value_or((std::filesystem::path(home) / "Pictures").string());
  return (pictures / "Pictavo").string();
}

Settings default_settings() {
  Settings settings;
  settings.saveFolder = default_save_folder();
  return settings;
}

}  // namespace pictavo
