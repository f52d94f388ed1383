#pragma once
// Accelerator texts such as "CmdOrCtrl+Shift+1": modifiers, then exactly one key, joined
// with "+". Token names are matched without regard to case.
#include <expected>
#include <string>
#include <string_view>

#include "platform/global_shortcuts.h"

namespace pictavo {

std::expected<Shortcut, std::string> parse_accelerator(std::string_view text);

// "Ctrl+Shift+A", for messages.
std::string describe(const Shortcut& shortcut);

}  // namespace pictavo
