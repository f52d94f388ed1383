#pragma once
#include <string>
#include <string_view>

namespace pictavo {

struct App;

// Shows a short confirmation near the top of the primary monitor in a window of its own,
// which its page closes after 1900 ms. Any thread; returns once the window exists.
void show_toast(App& app, const std::string& text);

// Every byte but A-Z, a-z, 0-9 and "-._~" as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

}  // namespace pictavo
