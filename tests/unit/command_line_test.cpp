/*
 * Checks how the command line is sorted into running, help or version, and what the help and
 * version texts say. Both parts work on plain values, an argument list and a set of folders, so no
 * app has to be started.
 */
#include "lib/command_line.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace pictavo::testing {
namespace {

using ::testing::HasSubstr;

TEST(CommandLine, HelpAndVersionAreAnsweredWhereverTheyStand) {
  struct Case {
    std::vector<std::string> args;
    LaunchAction action;
  };
  // The first exact match wins, so --version before --help gives the version, even where --capture
  // would expect its mode. The search starts after the first element, and an empty list simply
  // runs.
  const Case cases[] = {
      {{"pictavo"}, LaunchAction::Run},
      {{}, LaunchAction::Run},
      {{"pictavo", "--help"}, LaunchAction::Help},
      {{"pictavo", "--version"}, LaunchAction::Version},
      {{"pictavo", "--capture", "window", "--help"}, LaunchAction::Help},
      {{"pictavo", "--version", "--help"}, LaunchAction::Version},
      {{"pictavo", "--capture", "--version"}, LaunchAction::Version},
      // Only the exact words: the rest goes to the running instance as before.
      {{"pictavo", "--HELP"}, LaunchAction::Run},
      {{"pictavo", "-h"}, LaunchAction::Run},
      {{"pictavo", "--version=1"}, LaunchAction::Run},
      {{"pictavo", "help"}, LaunchAction::Run},
      // The executable's own name is not an argument.
      {{"--help"}, LaunchAction::Run},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launch_action(c.args), c.action) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLine, UsageNamesTheModesAndTheFilesWhereTheyAre) {
  const AppFolders folders{"/home/ada/.local/share/com.norvane.pictavo",
                           "/home/ada/.local/state/com.norvane.pictavo", "/run/user/1000"};
  const std::string usage = usage_text(folders);
  EXPECT_THAT(usage, HasSubstr("--capture [area|fullscreen|window]"));
  // The newline in the expected text pins the file name to the end of its line.
  EXPECT_THAT(usage, HasSubstr("/home/ada/.local/share/com.norvane.pictavo/settings.json\n"));
  EXPECT_THAT(usage, HasSubstr("/home/ada/.local/share/com.norvane.pictavo/history.json\n"));
  EXPECT_THAT(usage, HasSubstr("/home/ada/.local/state/com.norvane.pictavo/Pictavo.log\n"));
  EXPECT_EQ(version_text(), "Pictavo 0.1.0\n");
}

}  // namespace
}  // namespace pictavo::testing
