#pragma once
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/single_instance.h"
#include "platform/window_service.h"

namespace pictavo {

struct App;

// Wires the pages' schemes and the command channel to the core.
WebHandlers web_handlers(App& app, AssetLookup assets);

// Everything the platform calls back into: pages, hotkey presses, exit requests.
void install_handlers(App& app, AssetLookup assets);

// Runs once on the main thread when the event loop is ready. An error aborts the start.
std::expected<void, std::string> on_ready(App& app);

// A later launch of the program: its capture request, or else the Settings window.
void on_second_launch(App& app, const LaunchRequest& launch);

// Closing the last window asks to exit without a status; only a real quit or restart,
// which carry one, end the process.
bool allow_exit(std::optional<int> status);

// The command line a restart runs: the process's own, without its capture request, so a
// restart from Settings does not capture again. `args` starts with the executable.
std::vector<std::string> restart_args(const std::vector<std::string>& args);

}  // namespace pictavo
