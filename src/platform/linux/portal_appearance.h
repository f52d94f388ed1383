#pragma once
// The desktop's light or dark preference from the freedesktop appearance setting of the
// settings portal, handed to GTK as its prefer-dark flag, which WebKitGTK turns into
// prefers-color-scheme; the GTK theme decides when the portal states no preference.
#include <memory>

#include "platform/appearance.h"

namespace pictavo {

std::unique_ptr<Appearance> make_portal_appearance();

}  // namespace pictavo
