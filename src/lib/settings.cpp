#include "lib/settings.h"

#include <cstdlib>
#include <filesystem>

namespace pictavo {

std::string default_save_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home == nullptr) return {};
  return (std::filesystem::path(home) / "Pictures" / "Pictavo").string();
}

Settings default_settings() {
  Settings settings;
  settings.saveFolder = default_save_folder();
  return settings;
}

}  // namespace pictavo
