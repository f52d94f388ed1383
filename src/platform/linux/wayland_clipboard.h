#pragma once
#include <memory>

#include "platform/clipboard.h"

namespace pictavo {

// The Wayland clipboard through wl-copy, which serves the selection from a process of its
// own: a compositor takes a selection only from a client with keyboard focus or an input
// event, which a copy from a compositor binding or the tray does not have, and the copy
// outlives this program. Main thread.
std::unique_ptr<Clipboard> make_wayland_clipboard();

}  // namespace pictavo
