#pragma once
// Other programs' windows from sway's layout tree (`swaymsg -t get_tree`): Wayland gives a
// client no other way to learn where windows are.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen_capture.h"

namespace pictavo {

// Whether sway's IPC socket is named in the environment: the tree can be asked for.
bool sway_tree_available();

// The views sway shows, front to back: floating views from the top down (beside a full-screen
// view only its dialogs are shown, above it), then a full-screen view, then tiled ones. Left out:
// views sway reports invisible (another workspace, a hidden tab, behind a full-screen view),
// workspaces that are not their output's current one, the scratchpad, empty views and those of the
// process `own_pid`. Positions are physical: sway's layout pixels times the scale of the output the
// view is on, as the output listing gives them. Titles and application names are UTF-8 whatever
// bytes sway passed on.
std::expected<std::vector<WindowRecord>, std::string> parse_sway_tree(std::string_view json,
                                                                      long own_pid);

}  // namespace pictavo
