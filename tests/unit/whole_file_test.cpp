/*
 * Checks that replacing, placing and exclusively creating whole files either finish or leave the
 * folder as it was. Each test copies the real system calls into a SystemCalls table, swaps in
 * failing ones and installs the table through ScopedSystemCalls while the code under test runs.
 * Afterwards it compares the error text, the file's contents and the names left in a fresh
 * temporary folder. The fault table is shared between the replacing and the exclusive-create
 * tests, which select and skip rows by their operation text.
 */
#include "lib/whole_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "lib/durable_file.h"
#include "lib/system_calls.h"
#include "output/file_write.h"
#include "temp_folder.h"

namespace pictavo {
namespace {

namespace fs = std::filesystem;

int failed(int error) {
  errno = error;
  return -1;
}

// Returns names without their folder, so a test can compare the whole listing and catch a leftover
// temporary file whatever it is called.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string contents(const fs::path& path) { return read_whole_file(path).value_or("<none>"); }

// One system call made to fail the way a full disk, a failing drive or a race would.
struct Fault {
  const char* what;
  void (*install)(SystemCalls& calls);
  // The tests also compare this text to choose rows, so a reworded operation has to change in
  // those comparisons as well.
  std::string_view operation;  // as the core's error line names it
  int error;
};

// Each row breaks a single call and leaves the rest real, so the steps before it truly run and
// there is something to clean up. The auto... parameters let a lambda accept whatever arguments
// the replaced call takes.
const Fault kFaults[] = {
    {"disk full while writing",
     [](SystemCalls& c) { c.write = [](auto...) -> ssize_t { return failed(ENOSPC); }; }, "write",
     ENOSPC},
    {"drive error on sync", [](SystemCalls& c) { c.fsync = [](auto...) { return failed(EIO); }; },
     "sync", EIO},
    {"deferred error on close",
     [](SystemCalls& c) {
       // The real close still runs, so the descriptor does not leak; only the answer is turned
       // into a failure.
       c.close = [](int fd) {
         ::close(fd);  // Linux frees the descriptor whatever close answers
         return failed(EIO);
       };
     },
     "close", EIO},
    {"folder not writable", [](SystemCalls& c) { c.open = [](auto...) { return failed(EACCES); }; },
     "create", EACCES},
    {"permissions refused",
     [](SystemCalls& c) { c.fchmod = [](auto...) { return failed(EPERM); }; },
     "set the permissions of", EPERM},
    {"no randomness",
     [](SystemCalls& c) { c.getrandom = [](auto...) -> ssize_t { return failed(ENOSYS); }; },
     "pick a temporary name for", ENOSYS},
    {"target taken by a folder that appeared",
     [](SystemCalls& c) { c.rename = [](auto...) { return failed(EEXIST); }; }, "rename to",
     EEXIST},
};

// The writers that replace a whole file, each with its own policy over the same mechanics.
struct Writer {
  const char* name;
  // False for a writer that never calls fsync, which makes the sync fault a plain success for it.
  bool syncs;
  // The error line, or "" on success.
  std::function<std::string(const fs::path&, std::string_view)> write;
};

// Takes the wording from the standard library, so the expected lines hold no hard-coded system
// text.
std::string message(int error) { return std::generic_category().message(error); }

const Writer kWriters[] = {
    {"core", true,
     [](const fs::path& path, std::string_view bytes) -> std::string {
       // Replacing takes two steps: staging writes the temporary file, then replace moves it onto
       // the target. Either can fail, and both report through line().
       auto staged = stage_replacement(path, bytes, 0600, true);
       if (!staged) return staged.error().line();
       auto replaced = staged->temp.replace(staged->target);
       return replaced ? "" : replaced.error().line();
     }},
    {"store", true,
     [](const fs::path& path, std::string_view bytes) -> std::string {
       auto replaced = replace_file(path, bytes);
       return replaced ? "" : replaced.error();
     }},
    {"image save-as", false,
     [](const fs::path& path, std::string_view bytes) -> std::string {
       auto written = write_file_replacing(
           path, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
       return written ? "" : written.error().message();
     }},
};

// What each writer says when `fault` stops it on `path`.
std::string expected_line(const Writer& writer, const Fault& fault, const fs::path& path) {
  // For EIO on sync, the core says "sync <path>: <system text>", the store says "write <path>:
  // <system text>", and the image writer gives the system text alone. The store has just two
  // verbs: "replace" for the rename and "write" for every other step.
  const std::string system = message(fault.error);
  // Comparing through string_view checks the characters; two const char* would compare addresses.
  if (writer.name == std::string_view("core")) {
    return fmt::format("{} {}: {}", fault.operation, path.string(), system);
  }
  if (writer.name == std::string_view("store")) {
    return fmt::format("{} {}: {}", fault.operation == "rename to" ? "replace" : "write",
                       path.string(), system);
  }
  return system;  // the save dialog's path shows the system's text alone
}

// Runs every writer against every fault, 3 times 7 combinations, each in its own folder so that
// leftovers cannot carry over.
TEST(WholeFile, AFailedStepNamesItselfAndTheFileKeepsTheOldFileAndLeavesNoTemporaryOne) {
  for (const Writer& writer : kWriters) {
    for (const Fault& fault : kFaults) {
      SCOPED_TRACE(fmt::format("{}: {}", writer.name, fault.what));
      testing::TempFolder folder;
      const fs::path path = folder.path() / "history.json";
      // The unnamed stream closes at the end of this statement, so "old" is on file before any
      // fault is installed.
      std::ofstream(path) << "old";

      SystemCalls calls = real_system_calls();
      fault.install(calls);
      // The lambda is called at once to end the scope of the faulty calls with the write, so the
      // checks below read the folder outside it.
      const std::string line = [&] {
        ScopedSystemCalls scoped(calls);
        return writer.write(path, "new");
      }();

      if (fault.operation == "sync" && !writer.syncs) {
        // Image saves do not wait for the disk: fsync is never asked.
        EXPECT_EQ(line, "");
        EXPECT_EQ(contents(path), "new");
      } else {
        EXPECT_EQ(line, expected_line(writer, fault, path));
        EXPECT_EQ(contents(path), "old");
      }
      EXPECT_EQ(entries(folder.path()), std::set<std::string>{"history.json"});
    }
  }
}

// Short writes and signals resume where they stopped.
TEST(WholeFile, WritesResumeAfterShortWritesAndSignals) {
  testing::TempFolder folder;
  const fs::path path = folder.path() / "settings.json";
  SystemCalls calls = real_system_calls();
  calls.write = [](int fd, const void* from, std::size_t size) -> ssize_t {
    // Flips on each call: the first fails with EINTR, the second writes at most 3 bytes, and so
    // on. The 31 bytes of text therefore need at least 11 successful writes, each after an
    // interruption.
    static bool interrupted = false;
    if ((interrupted = !interrupted)) return failed(EINTR);
    return ::write(fd, from, std::min<std::size_t>(size, 3));
  };
  const std::string text = "{\"settings\": {\"format\": \"png\"}}";
  {
    ScopedSystemCalls scoped(calls);
    ASSERT_TRUE(replace_file(path, text));
  }
  EXPECT_EQ(contents(path), text);
}

// Placing a new file under a name nobody has taken: a taken name leaves the staged file ready
// for the next name, and dropping it leaves nothing.
TEST(WholeFile, PlacingANewFileRefusesATakenNameAndFallsBackToALink) {
  struct Case {
    const char* what;
    void (*install)(SystemCalls& calls);
    std::string line;  // "" when the file is placed; {} stands for its path
  };
  // EINVAL and ENOSYS from renameat2 both lead to a link instead, while EEXIST and EIO are
  // reported at once without trying one.
  const Case cases[] = {
      {"renamed without replacing", [](SystemCalls&) {}, ""},
      {"name taken between the checks",
       [](SystemCalls& c) { c.renameat2 = [](auto...) { return failed(EEXIST); }; },
       "rename to {}: " + message(EEXIST)},
      {"no such rename, so a link",
       [](SystemCalls& c) { c.renameat2 = [](auto...) { return failed(EINVAL); }; }, ""},
      {"no such rename, and the link finds the name taken",
       [](SystemCalls& c) {
         c.renameat2 = [](auto...) { return failed(ENOSYS); };
         c.link = [](auto...) { return failed(EEXIST); };
       },
       "link to {}: " + message(EEXIST)},
      {"drive error on rename",
       [](SystemCalls& c) { c.renameat2 = [](auto...) { return failed(EIO); }; },
       "rename to {}: " + message(EIO)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempFolder folder;
    const fs::path path = folder.path() / "shot.png";
    SystemCalls calls = real_system_calls();
    c.install(calls);
    {
      // Staged before the faulty calls are installed, so only place_new meets them. Being declared
      // first, it is also destroyed after the scoped calls are gone.
      auto temp =
          TemporaryFile::create_beside(path, "new", {.mode = 0666, .exact_mode = {}, .sync = true});
      ASSERT_TRUE(temp) << temp.error().line();
      ScopedSystemCalls scoped(calls);
      auto placed = temp->place_new(path);
      if (c.line.empty()) {
        EXPECT_TRUE(placed) << placed.error().line();
      } else {
        ASSERT_FALSE(placed);
        // The pattern comes from the table at run time, so fmt::runtime is needed to skip the
        // compile-time format check.
        EXPECT_EQ(placed.error().line(), fmt::format(fmt::runtime(c.line), path.string()));
        EXPECT_TRUE(fs::exists(temp->path()));
      }
    }
    // The staged file has been dropped by now, so a refused placement must leave the folder empty
    // and a successful one just the final name.
    if (c.line.empty()) {
      EXPECT_EQ(contents(path), "new");
      EXPECT_EQ(entries(folder.path()), std::set<std::string>{"shot.png"});
    } else {
      EXPECT_TRUE(fs::is_empty(folder.path()));
    }
  }
}

// A copy kept aside must never replace anything, and a failed one leaves no partial file.
TEST(WholeFile, AnExclusiveCreateLeavesNothingWhenItFails) {
  // All faults share this folder, so a partial file left by one would make the next exclusive
  // create fail on a taken name.
  testing::TempFolder folder;
  const fs::path path = folder.path() / "history.json.damaged";
  for (const Fault& fault : kFaults) {
    if (fault.operation == "rename to" || fault.operation == "pick a temporary name for" ||
        fault.operation == "set the permissions of") {
      continue;  // steps an exclusive create does not take
    }
    SCOPED_TRACE(fault.what);
    SystemCalls calls = real_system_calls();
    fault.install(calls);
    ScopedSystemCalls scoped(calls);
    auto created =
        create_exclusively(path, "damaged", {.mode = 0600, .exact_mode = {}, .sync = true});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().line(),
              fmt::format("{} {}: {}", fault.operation, path.string(), message(fault.error)));
    EXPECT_FALSE(fs::exists(path));
  }
  std::ofstream(path) << "first";
  // With the faults gone, the existing file alone must cause the refusal, and its contents must
  // survive.
  EXPECT_EQ(create_file_exclusively(path, "second").error(), std::errc::file_exists);
  EXPECT_EQ(contents(path), "first");
}

}  // namespace
}  // namespace pictavo
