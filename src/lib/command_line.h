#pragma once
// The words a launch answers by itself, without the running instance or a display.
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pictavo {

enum class LaunchAction { Run, Help, Version };

// "--help" or "--version" anywhere on the command line, the first one if both; else Run.
// `args` starts with the executable.
LaunchAction launch_action(const std::vector<std::string>& args);

// "Pictavo 0.1.0" and a line break.
std::string version_text();

// What the command line takes, and where the settings, the history and the log are kept.
std::string usage_text(const AppFolders& folders);

}  // namespace pictavo
