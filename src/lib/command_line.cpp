/*
 * Decides whether a launch only has to print something, and builds the texts for that. It scans
 * the words and formats constants and given folders, without touching the disk.
 */
#include "lib/command_line.h"

#include <fmt/format.h>

#include "lib/app_identity.h"

namespace pictavo {

LaunchAction launch_action(const std::vector<std::string>& args) {
  // Index 0 is the executable. With pictavo --capture --version --help the answer is Version, and
  // an empty list gives Run.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help") return LaunchAction::Help;
    if (args[i] == "--version") return LaunchAction::Version;
  }
  return LaunchAction::Run;
}

std::string version_text() { return fmt::format("{} {}\n", kProductName, kVersion); }

std::string usage_text(const AppFolders& folders) {
  // Fields are filled by name, so one value can appear several times. A literal brace added to
  // this text must be doubled, or fmt reads it as a field.
  return fmt::format(
      R"({product} {version}: {description}.

Usage: pictavo [--capture [area|fullscreen|window]]
       pictavo --help | --version

  --capture MODE  take a screenshot: area (also when MODE is missing or any
                  other word), fullscreen or window
  --help          print this help and exit
  --version       print the version and exit

Only one Pictavo runs at a time. Started while it runs, pictavo hands its command
line to the running one and ends; without --capture the running one opens its
Settings window.

Files:
  settings  {data}/settings.json
  history   {data}/history.json
            {data}/history (images of copies not saved as files)
  log       {log}/{product}.log
The folders are named {id} in $XDG_DATA_HOME and $XDG_STATE_HOME
(by default ~/.local/share and ~/.local/state).
)",
      fmt::arg("product", kProductName), fmt::arg("version", kVersion),
      fmt::arg("description", kDescription), fmt::arg("id", kAppId),
      fmt::arg("data", folders.data.string()), fmt::arg("log", folders.log.string()));
}

}  // namespace pictavo
