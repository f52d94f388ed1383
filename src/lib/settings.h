#pragma once
// The user's settings record, in the order its members are written.
#include <cstdint>
#include <string>

namespace pictavo {

inline constexpr const char* kDefaultFileNamePattern = "Pictavo {YYYY-MM-DD} at {HH.mm.ss}";

struct Settings {
  std::string hotkeyArea = "PrintScreen";
  std::string hotkeyFullscreen = "CmdOrCtrl+Shift+1";
  std::string hotkeyWindow = "CmdOrCtrl+Shift+7";
  std::string saveFolder;  // default_save_folder() in default_settings()
  std::string fileNamePattern = kDefaultFileNamePattern;
  std::string format = "png";
  std::uint8_t jpgQuality = 90;
  std::string afterCaptureDefault = "copy";
  bool autoSaveCopies = true;
  bool launchAtLogin = false;
  bool showSizeLabel = true;
  std::string defaultColor = "#FF3B30";
  std::uint32_t defaultStroke = 4;

  bool operator==(const Settings&) const = default;
};

// "Pictavo" in the user's pictures folder (xdg-user-dirs), else in HOME (or USERPROFILE)
// joined with "Pictures"; empty when neither variable is set. Computed afresh on every call.
std::string default_save_folder();

Settings default_settings();

}  // namespace pictavo
