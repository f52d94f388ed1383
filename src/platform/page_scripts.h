#pragma once
// The scripts a window service runs in its pages, the page side's names in one place:
// `__PICTAVO__` (the window's label, set before any page script runs), `__pictavoAssign`
// (a page built ahead learns its label) and `__pictavoEvent` (an event for every page).
#include <string>
#include <string_view>

namespace pictavo {

// Names the desktop session in every later label script ("wayland"; empty leaves it out),
// and tells the pages when the desktop gives no window positions, so that window mode can
// say why it offers no windows. Set once at start, before the first window.
void set_page_session(std::string_view session, bool window_positions = true);
// Run at document start in every page of a window labelled `label`.
std::string label_script(std::string_view label);
// Hands a page that waits with the spare label its window's label.
std::string assign_label_script(std::string_view label);
// Delivers `event` with its payload (JSON text) to a page that listens.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace pictavo
