/*
 * Describes the tray icon and its menu as plain data and turns a chosen item's id into an action.
 * build_tray() hands the record from make_tray_icon() to the platform, whose later callback leads
 * to on_tray_item(). There the id is looked up first among the captures and then among the
 * remaining commands, so the strings in the menu and in the dispatch must agree: a mismatch makes
 * an item do nothing, without an error.
 */
#include "lib/tray.h"

#include <array>
#include <string_view>

#include "history/history_commands.h"
#include "lib/app.h"
#include "lib/app_windows.h"
#include "lib/logging.h"
#include "lib/spawn_capture.h"

extern "C" {
// Declared as arrays so that each name stands for an address; the second marks one past the last
// image byte, and their difference is the size.
extern const std::uint8_t pictavo_tray_icon_png[], pictavo_tray_icon_png_end[];
}

namespace pictavo {
namespace {

struct CaptureItem {
  std::string_view id;
  CaptureMode mode;
  std::uint8_t delay_s;
};

// Delayed captures are always area captures.
constexpr std::array kCaptureItems = {
    CaptureItem{"capture", CaptureMode::Area, 0},
    CaptureItem{"fullscreen", CaptureMode::Fullscreen, 0},
    CaptureItem{"window", CaptureMode::Window, 0},
    CaptureItem{"delay3", CaptureMode::Area, 3},
    CaptureItem{"delay5", CaptureMode::Area, 5},
    CaptureItem{"delay10", CaptureMode::Area, 10},
};

// The last field is the list of children, filled only for a submenu.
TrayMenuEntry item(std::string id, std::string text) {
  return {TrayMenuEntry::Kind::Item, std::move(id), std::move(text), {}};
}

TrayMenuEntry separator() { return {TrayMenuEntry::Kind::Separator, {}, {}, {}}; }

// Nothing but the log hears of a failed menu action: the tray stays usable.
void log_failure(const std::string& id, const std::expected<void, std::string>& done) {
  if (!done) logging::lib().error("tray item {}: {}", id, done.error());
}

}  // namespace

std::span<const std::uint8_t> tray_icon_png() {
  return {pictavo_tray_icon_png,
          static_cast<std::size_t>(pictavo_tray_icon_png_end - pictavo_tray_icon_png)};
}

TrayIcon make_tray_icon(App& app) {
  TrayIcon icon;
  icon.id = "main";
  auto png = tray_icon_png();
  icon.png.assign(png.begin(), png.end());
  icon.template_image = true;
  icon.tooltip = "Pictavo";
  icon.menu = {
      item("capture", "Capture area"),
      item("fullscreen", "Capture full screen"),
      item("window", "Capture window"),
      {TrayMenuEntry::Kind::Submenu,
       {},
       "Delayed capture",
       {item("delay3", "In 3 seconds"), item("delay5", "In 5 seconds"),
        item("delay10", "In 10 seconds")}},
      separator(),
      item("history", "History\u2026"),
      item("folder", "Open save folder"),
      item("settings", "Settings\u2026"),
      separator(),
      item("quit", "Quit Pictavo"),
  };
  // The callback keeps a reference to `app`, which must therefore outlive the icon and every copy
  // of this function.
  icon.on_item = [&app](const std::string& id) { on_tray_item(app, id); };
  return icon;
}

std::expected<void, std::string> build_tray(App& app) {
  return app.platform.tray->show(make_tray_icon(app));
}

void on_tray_item(App& app, const std::string& id) {
  // One table covers the captures at both menu levels: "delay5", for instance, becomes an area
  // capture with a delay of 5 seconds. A new capture item needs a row here as well as a menu
  // entry.
  for (const auto& capture : kCaptureItems) {
    if (capture.id == id) {
      spawn_capture(app, capture.mode, capture.delay_s);
      return;
    }
  }
  if (id == "history") {
    log_failure(id, open_app_window(app, "history", "Pictavo History", 900, 620));
  } else if (id == "settings") {
    log_failure(id, open_app_window(app, "settings", "Pictavo Settings", 620, 680));
  } else if (id == "folder") {
    log_failure(id, open_save_folder(app));
  } else if (id == "quit") {
    // Carries a status, which is what tells a real quit from the request that follows the closing
    // of the last window; see allow_exit().
    app.loop().request_exit(0);
  }
}

}  // namespace pictavo
