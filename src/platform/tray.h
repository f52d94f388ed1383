#pragma once
// The icon in the notification area and its menu. Main thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace pictavo {

struct TrayMenuEntry {
  enum class Kind { Item, Submenu, Separator };
  Kind kind = Kind::Item;
  std::string id;                       // items only: what the handler receives
  std::string text;                     // items and submenus
  std::vector<TrayMenuEntry> children;  // submenus only
};

struct TrayIcon {
  std::string id;
  std::vector<std::uint8_t> png;  // the image
  bool template_image = false;    // the host may recolour it
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  std::function<void(const std::string& id)> on_item;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Shows the icon for the rest of the process; a left click opens the menu as a right
  // click does. Fails when the icon or menu cannot be built; with no tray host at all it
  // only logs a warning, since the hotkeys still work.
  virtual std::expected<void, std::string> show(TrayIcon icon) = 0;
};

}  // namespace pictavo
