#pragma once
#include <memory>

#include "platform/global_shortcuts.h"

namespace pictavo {

// Key grabs on the root window of GDK's display, every keycode of the key with and without
// Caps Lock and Num Lock. Main thread.
std::unique_ptr<GlobalShortcuts> make_x11_shortcuts();

}  // namespace pictavo
