/*
 * Checks the desktop entry that starts the program at login: its text, the program it names and
 * the file's life on disk. A table of paths and their escaped forms feeds two tests, one comparing
 * the text exactly and one handing the written file to desktop-file-validate when that is
 * installed. A second table builds small install trees to check which executable a login should
 * start. The last tests go through set_autostart_file in a temporary config folder and look at
 * what it leaves there.
 */
#include "lib/autostart_entry.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "lib/durable_file.h"
#include "temp_folder.h"

namespace pictavo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The complete expected file, so a change to another line fails the tests too. The argument goes
// in as it stands and must already be quoted and escaped.
std::string entry_with_exec(std::string_view exec) {
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=Pictavo\nExec={}\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec);
}

bool have_validator() { return std::system("command -v desktop-file-validate >/dev/null") == 0; }

// desktop-file-validate's verdict; its complaints go to the test log.
bool validates(const fs::path& file) {
  // The single quotes keep a space in the path from splitting the shell argument, so the path
  // itself must hold no single quote.
  return std::system(fmt::format("desktop-file-validate '{}'", file.string()).c_str()) == 0;
}

// Both values are needed to show that a file was left alone: replacing it by a rename changes the
// inode, rewriting it in place changes the time.
struct StatStamp {
  ino_t inode;
  timespec modified;
};

StatStamp stamp(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return {info.st_ino, info.st_mtim};
}

struct ExecCase {
  const char* path;
  const char* exec;  // as written in the file
};

// Two layers of escaping apply. Quoting puts a backslash before a double quote, backtick, dollar
// sign or backslash, and the file's string syntax then doubles each backslash. So $HOME is written
// with two backslashes in front, and a single backslash becomes four. A percent sign is doubled,
// since %f would otherwise be a field code.
const ExecCase kExecCases[] = {
    {"/usr/bin/pictavo", R"("/usr/bin/pictavo")"},
    {"/opt/My Apps/pictavo", R"("/opt/My Apps/pictavo")"},
    {"/opt/say \"hi\"/pictavo", R"("/opt/say \\"hi\\"/pictavo")"},
    {"/opt/100%/pictavo %f", R"("/opt/100%%/pictavo %%f")"},
    {"/opt/$HOME/pictavo", R"("/opt/\\$HOME/pictavo")"},
    {"/opt/back\\slash/pictavo", R"("/opt/back\\\\slash/pictavo")"},
    {"/opt/`id`/pictavo", R"("/opt/\\`id\\`/pictavo")"},
    {"/opt/it's; (a) <b> & ~c|d*?#/pictavo", R"("/opt/it's; (a) <b> & ~c|d*?#/pictavo")"},
    {"/opt/new\nline\tand\rreturn", R"("/opt/new\nline\tand\rreturn")"},
    {"/opt/Bücher/ピクタヴォ", R"("/opt/Bücher/ピクタヴォ")"},
};

TEST(AutostartEntry, ExecQuotesAndEscapesThePath) {
  for (auto [path, exec] : kExecCases) {
    auto text = desktop_entry_text(path);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, entry_with_exec(exec)) << path;
  }
}

TEST(AutostartEntry, EveryEntryPassesTheValidator) {
  if (!have_validator()) GTEST_SKIP() << "desktop-file-validate is not installed";
  TempFolder folder;
  const fs::path file = folder.path() / "pictavo.desktop";
  for (auto [path, exec] : kExecCases) {
    // The stream is a temporary that closes at the end of this statement, so the whole entry is on
    // disk before the validator reads it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << desktop_entry_text(path).value();
    EXPECT_TRUE(validates(file)) << path;
  }
}

TEST(AutostartEntry, PathsNoEntryCanCarryAreRefused) {
  // Relative and empty paths, a byte that never occurs in UTF-8, and two control characters.
  // Newline, tab and carriage return have escapes and are accepted in the table above.
  for (const char* path : {"pictavo", "bin/pictavo", "", "/opt/\xff/pictavo", "/opt/\x01/pictavo",
                           "/opt/\x7f/pictavo"}) {
    auto text = desktop_entry_text(path);
    EXPECT_FALSE(text) << path;
  }
}

struct LayoutCase {
  std::vector<const char*> files;  // made under a temporary root; a trailing / makes a folder
  const char* running;             // this process's executable
  const char* started;             // what a login starts
};

// A running pictavo-app gives way to a pictavo beside it, or to bin/pictavo next to the lib or
// libexec folder that holds it. In the last layout bin/pictavo is a folder, which does not count
// as a launcher.
const LayoutCase kLayouts[] = {
    {{"build/pictavo"}, "build/pictavo", "build/pictavo"},
    {{"usr/bin/pictavo"}, "usr/bin/pictavo", "usr/bin/pictavo"},
    {{"build/pictavo-app", "build/pictavo"}, "build/pictavo-app", "build/pictavo"},
    {{"usr/libexec/pictavo/pictavo-app", "usr/bin/pictavo"},
     "usr/libexec/pictavo/pictavo-app",
     "usr/bin/pictavo"},
    {{"My Apps/lib/pictavo/pictavo-app", "My Apps/bin/pictavo"},
     "My Apps/lib/pictavo/pictavo-app",
     "My Apps/bin/pictavo"},
    // No launcher where one belongs: the program starts itself.
    {{"opt/lib/pictavo/pictavo-app"}, "opt/lib/pictavo/pictavo-app", "opt/lib/pictavo/pictavo-app"},
    {{"opt/lib/pictavo/pictavo-app", "opt/bin/pictavo/"},
     "opt/lib/pictavo/pictavo-app",
     "opt/lib/pictavo/pictavo-app"},
};

TEST(AutostartEntry, LoginStartsTheLauncherInFrontOfTheProgram) {
  for (const auto& layout : kLayouts) {
    TempFolder root;
    for (std::string_view name : layout.files) {
      const fs::path path = root.path() / name;
      if (name.ends_with('/')) {
        fs::create_directories(path);
      } else {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
      }
    }
    EXPECT_EQ(login_program(root.path() / layout.running), root.path() / layout.started)
        << layout.running;
  }
}

TEST(AutostartEntry, FileIsWrittenKeptAndRemoved) {
  TempFolder config;
  const fs::path file = config.path() / "autostart" / "com.norvane.pictavo.desktop";
  const fs::path neighbour = config.path() / "autostart" / "other.desktop";
  EXPECT_EQ(autostart_file_path(config.path()), file);

  ASSERT_TRUE(set_autostart_file(config.path(), true, "/usr/bin/pictavo"));
  EXPECT_EQ(read_whole_file(file).value(), entry_with_exec(R"("/usr/bin/pictavo")"));
  std::ofstream(neighbour) << "[Desktop Entry]\n";

  // The same request again leaves the very same file alone.
  fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
  // The time was moved back an hour first, so a rewrite shows even where the file system's clock
  // is too coarse to tell two quick writes apart.
  const StatStamp before = stamp(file);
  ASSERT_TRUE(set_autostart_file(config.path(), true, "/usr/bin/pictavo"));
  const StatStamp after = stamp(file);
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
  EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);

  // A moved program is registered anew.
  ASSERT_TRUE(set_autostart_file(config.path(), true, "/opt/pictavo/pictavo"));
  EXPECT_EQ(read_whole_file(file).value(), entry_with_exec(R"("/opt/pictavo/pictavo")"));

  ASSERT_TRUE(set_autostart_file(config.path(), false, "/opt/pictavo/pictavo"));
  EXPECT_FALSE(fs::exists(file));
  // Switching off what is already off succeeds.
  ASSERT_TRUE(set_autostart_file(config.path(), false, "/opt/pictavo/pictavo"));
  EXPECT_TRUE(fs::exists(neighbour));
  // No temporary file stays behind.
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(file.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"other.desktop"});
}

TEST(AutostartEntry, FailuresNameWhatFailed) {
  TempFolder config;
  // A plain file in the folder's place makes the write fail whatever permissions the test runs
  // with.
  std::ofstream(config.path() / "autostart") << "a file where the folder should be";
  auto written = set_autostart_file(config.path(), true, "/usr/bin/pictavo");
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error(), HasSubstr((config.path() / "autostart").string()));

  // The blocking file is still there, yet the error is about the relative path.
  auto refused = set_autostart_file(config.path(), true, "pictavo");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("absolute"));
  EXPECT_FALSE(set_autostart_file("", true, "/usr/bin/pictavo"));
}

}  // namespace
}  // namespace pictavo::testing
