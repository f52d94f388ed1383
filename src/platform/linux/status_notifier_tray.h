#pragma once
#include <memory>

#include "platform/tray.h"

namespace pictavo {

// A StatusNotifierItem on the session bus, its menu exported over dbusmenu, while a watcher
// runs; on X11 only, an XEmbed icon in the system tray while none does (Wayland has no place
// for one). Either button opens the menu. Main thread.
std::unique_ptr<Tray> make_status_notifier_tray();

}  // namespace pictavo
