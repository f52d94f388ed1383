#pragma once
// Small UTF-8 helpers shared by settings, hotkeys and file names.
#include <string_view>

namespace pictavo {

// Without leading and trailing Unicode white space (not only ASCII blanks).
std::string_view trim_unicode_space(std::string_view text);

bool is_valid_utf8(std::string_view text);

}  // namespace pictavo
