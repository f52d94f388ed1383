#pragma once
#include <memory>

#include "platform/tray.h"

namespace pictavo {

// An Ayatana application indicator: a StatusNotifierItem when a watcher runs on the session
// bus, else an XEmbed icon in the system tray. Its GtkMenu opens on either button. Main
// thread.
std::unique_ptr<Tray> make_ayatana_tray();

}  // namespace pictavo
