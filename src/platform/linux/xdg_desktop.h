#pragma once
#include <memory>

#include "platform/desktop.h"

namespace pictavo {

// xdg-open for files and folders, the FileManager1 D-Bus call to show a file selected, and
// an XDG autostart entry for starting at login.
std::unique_ptr<Desktop> make_xdg_desktop();

}  // namespace pictavo
