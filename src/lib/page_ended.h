#pragma once
#include <string>

namespace pictavo {

struct App;

// A window whose page's process ended. An overlay ends the whole capture: left alone, its
// blank window would keep the keyboard and the session, and every later capture would find
// one "in progress". A toast is closed; any other window gets its page loaded again (a pin
// keeps its image in the registry, so its page finds it once more). Main thread.
void on_page_ended(App& app, const std::string& label, const std::string& reason);

}  // namespace pictavo
