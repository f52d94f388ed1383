#pragma once
#include <string>

namespace pictavo {

struct App;

// Shows a short confirmation near the top of the primary monitor. Any thread.
void show_toast(App& app, const std::string& text);

}  // namespace pictavo
