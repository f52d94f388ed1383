#pragma once
// Serves the pages' calls: the command table and the shell's own operations.
#include "platform/window_service.h"

namespace pictavo {

struct App;

// Main thread. The heavy commands move to the task pool and answer from there.
void handle_command(App& app, CommandCall call, CommandResponder respond);

}  // namespace pictavo
