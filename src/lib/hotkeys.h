#pragma once
// The three capture hotkeys: registration from the settings, and presses into captures.
#include <expected>
#include <string>

#include "lib/settings.h"
#include "platform/global_shortcuts.h"

namespace pictavo {

struct App;

inline constexpr const char* kFallbackAreaHotkey = "CmdOrCtrl+Shift+2";

// Replaces every hotkey by the settings' ones. HotkeyState changes only when all succeed.
// Main thread.
std::expected<void, std::string> register_hotkeys(App& app, const Settings& settings);

// The Settings page's change from `current` to `next`. Hotkeys that stay as they are keep
// their registration, a start-up fallback included. Otherwise `next`'s replace them; on
// failure the hotkeys that worked before come back (`current`'s when none did) and the
// first failure's text is the answer. Main thread.
std::expected<void, std::string> change_hotkeys(App& app, const Settings& current,
                                                const Settings& next);

// At start a taken PrintScreen falls back to Ctrl+Shift+2 for this run only; every outcome
// but success is told in a toast. Main thread.
void register_hotkeys_at_startup(App& app, const Settings& settings);

// Installed with the shortcut service: a press of a bound shortcut starts its capture.
void on_hotkey(App& app, const Shortcut& shortcut, bool pressed);

}  // namespace pictavo
