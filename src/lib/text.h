#pragma once
// Small UTF-8 helpers shared by settings, hotkeys, file names and text from other programs.
#include <string>
#include <string_view>

namespace pictavo {

// Without leading and trailing Unicode white space (not only ASCII blanks).
std::string_view trim_unicode_space(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The text with every byte that does not belong to a well-formed UTF-8 sequence replaced by
// U+FFFD, one for each such byte. For text the system does not control (window titles,
// application names, paths) before it reaches JSON, which holds only UTF-8.
std::string utf8_lossy(std::string_view text);

}  // namespace pictavo
