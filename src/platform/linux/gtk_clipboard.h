#pragma once
#include <memory>

#include "platform/clipboard.h"

namespace pictavo {

// The CLIPBOARD selection through GTK. Images are offered as image/png only: every common
// program pastes it, and one target keeps the hand-off to a clipboard manager cheap. When
// Pictavo quits, a running clipboard manager takes the contents so a copy outlives it.
std::unique_ptr<Clipboard> make_gtk_clipboard();

}  // namespace pictavo
