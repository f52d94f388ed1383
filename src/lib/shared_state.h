#pragma once
// The process-wide shared states. Each guards its contents with its own locks; none is held
// while a window is operated on.
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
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
  // Moves on whenever spares are wanted for longer (main thread).
  std::uint64_t spare_keeps = 0;
};

struct HotkeyBinding {
  Shortcut shortcut;
  CaptureMode mode = CaptureMode::Area;
};

// The accelerator texts of the area, full-screen and window hotkeys.
struct HotkeyTexts {
  std::string area;
  std::string fullscreen;
  std::string window;
  bool operator==(const HotkeyTexts&) const = default;
};

// What the last successful registration holds: `held` as registered, `wanted` as the
// settings ask. They differ only while the start-up fallback stands in for a taken
// PrintScreen.
struct HeldHotkeys {
  HotkeyTexts wanted;
  HotkeyTexts held;
};

struct HotkeyState {
  Locked<std::vector<HotkeyBinding>> bindings;
  // None once a registration failed part-way: the system then holds an unknown part.
  // Main thread only, like registration itself.
  std::optional<HeldHotkeys> registration;
};

// Serialises every load-modify-save of the history file.
struct HistoryFileToken {};
using HistoryLock = Locked<HistoryFileToken>;

using SettingsState = Locked<Settings>;

}  // namespace pictavo
