#pragma once
// The process-wide shared states. Each guards its contents with its own locks; none is held
// while a window is operated on.
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "capture/frame.h"
#include "lib/capture_mode.h"
#include "lib/locked.h"
#include "lib/rgba_image.h"
#include "lib/settings.h"
#include "platform/global_shortcuts.h"

namespace pictavo {

struct CaptureState {
  Locked<std::string> mode;                       // "area" or "window" once an overlay phase began
  Locked<std::map<std::string, Frame>> frames;    // by overlay label
  Locked<std::map<std::string, RgbaImage>> pins;  // by pin label; outlives sessions
  std::atomic<bool> busy{false};
};

struct HotkeyBinding {
  Shortcut shortcut;
  CaptureMode mode = CaptureMode::Area;
};

struct HotkeyState {
  Locked<std::vector<HotkeyBinding>> bindings;
};

// Serialises every load-modify-save of the history file.
struct HistoryFileToken {};
using HistoryLock = Locked<HistoryFileToken>;

using SettingsState = Locked<Settings>;

}  // namespace pictavo
