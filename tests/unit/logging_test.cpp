/*
 * Checks the layout of log lines, which records reach the file and standard output, and how
 * logging starts, stops and rotates its file. Loggers can be used at any time: what they are given
 * before init, after shutdown or after a failed init is dropped. Each test has a temporary folder
 * and a shifted time zone, and the init tests read the written file back. Layout is tested apart
 * from that, by running the formatter on a hand-made record.
 */
#include "lib/logging.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "lib/logging_format.h"

namespace pictavo::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so a missing log shows up as a wrong line
// count in the tests.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Counts only lines closed by a newline: "a\nb" gives just "a", so a half-written last record
// would be missed in the count.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Builds the record by hand so that the time can be chosen, and needs no logger or sink. The
// target goes in as the logger's name, and the result includes the line's newline.
std::string format_line(spdlog::level::level_enum level, std::chrono::system_clock::time_point at,
                        std::string_view target, std::string_view message) {
  spdlog::details::log_msg msg(at, spdlog::source_loc{}, target, level, message);
  spdlog::memory_buf_t buf;
  make_line_formatter()->format(msg, buf);
  return {buf.data(), buf.size()};
}

struct ParsedLine {
  std::string stamp;  // "[YYYY-MM-DD][HH:MM:SS]"
  std::string target;
  std::string level;
  std::string message;
};

// Splits "[date][time][target][LEVEL] message"; fails on anything that strays from it.
std::optional<ParsedLine> parse_line(const std::string& line) {
  // 22 characters: 12 for the date with its brackets and 10 for the time.
  constexpr std::size_t kStamp = std::string_view("[YYYY-MM-DD][HH:MM:SS]").size();
  // The length is tested first, which makes the fixed positions valid to read. A line of exactly
  // 22 characters passes that test and then fails on the missing "[" of the target.
  if (line.size() < kStamp || line[0] != '[' || line[11] != ']' || line[12] != '[' ||
      line[kStamp - 1] != ']' || line.compare(kStamp, 1, "[") != 0) {
    return std::nullopt;
  }
  // The first "][" after the stamp ends the target and the first "] " after that ends the level,
  // so brackets in the message do no harm.
  const auto target_end = line.find("][", kStamp);
  if (target_end == std::string::npos) return std::nullopt;
  const auto level_end = line.find("] ", target_end + 2);
  if (level_end == std::string::npos) return std::nullopt;
  return ParsedLine{line.substr(0, kStamp), line.substr(kStamp + 1, target_end - kStamp - 1),
                    line.substr(target_end + 2, level_end - target_end - 2),
                    line.substr(level_end + 2)};
}

// The process time zone is set far from UTC for every test, so a line stamped with local
// time would show.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    // POSIX counts the offset westwards, so -14 means 14 hours ahead of UTC. tzset makes the C
    // library take up the change.
    setenv("TZ", "<+14>-14", 1);
    tzset();
    // mkdtemp writes the final name into its argument, so this has to be a writable array.
    char tmpl[] = "/tmp/pictavo-log-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    // Logging stops before its folder is removed. Some tests have already shut it down, so a
    // second call must do no harm.
    shutdown();
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    fs::remove_all(root_);
  }

  fs::path root_;
  std::optional<std::string> saved_tz_;
};

// Critical has no name of its own and is written as ERROR. In the shifted zone a local stamp for
// 05:03:50 would read 19:03:50.
TEST_F(LoggingTest, LineLayoutNamesEachLevelInCapitals) {
  // 2026-12-14 05:03:50.999 UTC: the fraction is cut, not rounded.
  const auto at =
      std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + 5h + 3min + 50s + 999ms;
  struct Case {
    spdlog::level::level_enum level;
    const char* name;
  };
  const Case cases[] = {{spdlog::level::trace, "TRACE"}, {spdlog::level::debug, "DEBUG"},
                        {spdlog::level::info, "INFO"},   {spdlog::level::warn, "WARN"},
                        {spdlog::level::err, "ERROR"},   {spdlog::level::critical, "ERROR"}};
  for (const auto& c : cases) {
    EXPECT_EQ(
        format_line(c.level, at, "pictavo_lib", "capture failed: x"),
        std::string("[2026-12-14][05:03:50][pictavo_lib][") + c.name + "] capture failed: x\n");
  }
  // Single digits are padded, the message is taken verbatim (braces included).
  const auto early = std::chrono::sys_days{std::chrono::year{2027} / 1 / 2} + 3h + 4min + 5s;
  EXPECT_EQ(format_line(spdlog::level::info, early, "pictavo_lib::output", "{} 100%"),
            "[2027-01-02][03:04:05][pictavo_lib::output][INFO] {} 100%\n");
}

TEST_F(LoggingTest, InitCreatesTheFolderAndWritesInfoAndAboveForEveryTarget) {
  const fs::path dir = root_ / "deep" / "er" / "logs";
  // Must leave no trace: the exact line count below would reveal it.
  lib().error("dropped before init");
  ASSERT_TRUE(init(dir, false).has_value());

  struct Case {
    spdlog::logger& logger;
    const char* target;
  };
  const Case cases[] = {{lib(), "pictavo_lib"},
                        {capture(), "pictavo_lib::capture"},
                        {overlay(), "pictavo_lib::overlay"},
                        {output(), "pictavo_lib::output"},
                        {page(), "pictavo_lib::page"}};
  // Stamps carry whole seconds. A record made at 50.7 is stamped 50, which would lie before an
  // unrounded start of 50.6.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  for (const auto& c : cases) {
    c.logger.trace("hidden");
    c.logger.debug("hidden");
    c.logger.info("shown {}", 1);
    c.logger.warn("shown {}", 2);
    c.logger.error("shown {}", 3);
  }
  const auto after = std::chrono::system_clock::now();

  // Flushed per record: visible before shutdown.
  const auto lines = lines_of(read_file(dir / kLogFileName));
  // Five loggers with three visible records each make 15 lines; the trace and debug records are
  // missing.
  ASSERT_EQ(lines.size(), std::size(cases) * 3);
  const char* levels[] = {"INFO", "WARN", "ERROR"};
  // Lines come in groups of three per logger. For i = 7, 7 / 3 = 2 is the overlay logger and 7 % 3
  // = 1 is WARN with "shown 2".
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const auto line = parse_line(lines[i]);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->target, cases[i / 3].target);
    EXPECT_EQ(line->level, levels[i % 3]);
    EXPECT_EQ(line->message, "shown " + std::to_string(i % 3 + 1));
    std::tm tm{};
    const char* end = strptime(line->stamp.c_str(), "[%Y-%m-%d][%H:%M:%S]", &tm);
    ASSERT_TRUE(end != nullptr && *end == '\0');
    // timegm reads the fields as UTC, where mktime would apply the shifted zone. A stamp in local
    // time would land 14 hours ahead and fail the upper bound.
    const auto stamp = std::chrono::system_clock::from_time_t(timegm(&tm));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
  }
}

TEST_F(LoggingTest, StandardOutputGetsTheSameLines) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(init(root_, true).has_value());
  lib().info("to both");
  lib().debug("to neither");
  // Ends logging before the two outputs are compared, so nothing more can be written to either.
  shutdown();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, read_file(root_ / kLogFileName));
  EXPECT_EQ(lines_of(out).size(), 1u);
  EXPECT_NE(out.find("[pictavo_lib][INFO] to both\n"), std::string::npos);
}

// The record made between the two runs is lost, while the one from the first run survives the
// second init: the file is appended to, not emptied.
TEST_F(LoggingTest, ShutdownDetachesAndInitAppendsToTheExistingFile) {
  ASSERT_TRUE(init(root_, false).has_value());
  lib().info("first run");
  shutdown();
  lib().info("after shutdown");
  ASSERT_TRUE(init(root_, false).has_value());
  lib().info("second run");
  const auto lines = lines_of(read_file(root_ / kLogFileName));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("] first run"));
  EXPECT_TRUE(lines[1].ends_with("] second run"));
}

TEST_F(LoggingTest, FileRotatesAtTheSizeLimit) {
  ASSERT_TRUE(init(root_, false).has_value());
  const std::string payload(200, 'x');
  // About 250 bytes a line; more than twice the limit in all.
  int last = 0;
  // `written` is an estimate that adds 250 for each record, and the number in front of the payload
  // makes the newest line recognisable.
  for (std::size_t written = 0; written <= 2 * kLogFileLimit; written += 250) {
    lib().info("{:05} {}", ++last, payload);
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(root_)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 2u) << "the live file and one rotated file";
  ASSERT_TRUE(fs::exists(root_ / kLogFileName));
  for (const auto& file : files) {
    EXPECT_LE(fs::file_size(file), kLogFileLimit) << file;
    // A file is rotated only when the next line would not fit.
    if (file.filename() != kLogFileName) {
      // With a five-digit number a line takes 249 bytes: 22 for the stamp, 13 for the target, 6
      // for the level, a space, 206 for the message and a newline. A file that cannot take another
      // one is therefore larger than the limit less 250.
      EXPECT_GT(fs::file_size(file), kLogFileLimit - 250) << file;
    }
  }
  // The live file holds the newest line.
  const auto lines = lines_of(read_file(root_ / kLogFileName));
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().ends_with(fmt::format("] {:05} {}", last, payload)));
}

TEST_F(LoggingTest, InitFailsWithTextNamingTheFolder) {
  // A regular file stands where a folder is needed, so creating "logs" beneath it fails whatever
  // rights the test runs with.
  const fs::path blocker = root_ / "not-a-folder";
  std::ofstream(blocker) << "x";
  const auto result = init(blocker / "logs", false);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find((blocker / "logs").string()), std::string::npos) << result.error();
  lib().error("still discarded");  // a failed init leaves the loggers harmless
}

}  // namespace
}  // namespace pictavo::logging
