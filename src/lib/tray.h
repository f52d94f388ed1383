#pragma once
// The tray icon, its menu and what each item does.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/tray.h"

namespace pictavo {

struct App;

// The icon image linked into the program: a 64 × 64 RGBA PNG.
std::span<const std::uint8_t> tray_icon_png();

// The icon record with its fixed menu; choosing an item runs on_tray_item.
TrayIcon make_tray_icon(App& app);

// Shows the icon through the platform's tray for the rest of the process. Main thread.
std::expected<void, std::string> build_tray(App& app);

// Runs the menu item `id`; an id of no item is ignored. Main thread.
void on_tray_item(App& app, const std::string& id);

}  // namespace pictavo
