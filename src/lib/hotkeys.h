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

// At start a taken PrintScreen falls back to Ctrl+Shift+2 for this run only; every outcome
// but success is told in a toast. Main thread.
void register_hotkeys_at_startup(App& app, const Settings& settings);

// Installed with the shortcut service: a press of a bound shortcut starts its capture.
void on_hotkey(App& app, const Shortcut& shortcut, bool pressed);

}  // namespace pictavo
