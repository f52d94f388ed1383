#pragma once
#include <memory>

#include "platform/global_shortcuts.h"

namespace pictavo {

// Wayland grants no global key grab: the desktop's own keyboard settings bind the capture
// commands (`pictavo --capture area|fullscreen|window`) instead. Registering succeeds and holds
// nothing, so the settings keep their values; the first attempt says so in the log once, and
// the pages learn of the session from their injected label. Main thread.
std::unique_ptr<GlobalShortcuts> make_wayland_shortcuts();

}  // namespace pictavo
