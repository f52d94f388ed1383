#pragma once
// What the pages ask of their own window and of the shell: the label, events, destroy,
// resize, move-drag, the folder dialog and logging. Never part of the command table.
#include <string_view>

#include "platform/window_service.h"

namespace pictavo {

struct App;

inline constexpr std::string_view kShellOperationPrefix = "shell/";

// Main thread.
void handle_shell_operation(App& app, CommandCall call, CommandResponder respond);

// Delivers a page event to every window. Main thread.
void emit_event(App& app, const std::string& event, const std::string& payload_json);

}  // namespace pictavo
