/*
 * Gives a fixed set of loggers one shared output and one line layout. The loggers are made at
 * first use and stay the same objects; init and shutdown only exchange the sinks behind them. A
 * record passes from its logger to the hub, then to the log file and, when asked for, to standard
 * output, each sink formatting it for itself.
 */
#include "lib/logging.h"

#include <fmt/format.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <array>
#include <chrono>
#include <ctime>
#include <iterator>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/logging_format.h"

namespace pictavo::logging {
namespace {

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    // The layout has no level above ERROR, so critical records appear as errors.
    case spdlog::level::err:
    case spdlog::level::critical:
      return "ERROR";
    default:
      return "OFF";
  }
}

class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    // Rounded down: 12:00:00.999 prints as 12:00:00.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(msg.time);
    const std::time_t stamp = std::chrono::system_clock::to_time_t(seconds);
    std::tm utc{};
    gmtime_r(&stamp, &utc);
    // std::tm counts years from 1900 and months from 0, so 124 and 0 print as 2024-01.
    fmt::format_to(std::back_inserter(dest), "[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n",
                   utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                   utc.tm_sec, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                   level_name(msg.level), std::string_view(msg.payload.data(), msg.payload.size()));
  }

  // spdlog clones a formatter when another sink needs its own; there is no state to carry over, so
  // a new one serves.
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>();
  }
};

// The accessors at the end of the file pick by position: a change of order here must be made there
// too.
constexpr std::array<const char*, 5> kTargets = {"pictavo_lib", "pictavo_lib::capture",
                                                 "pictavo_lib::overlay", "pictavo_lib::output",
                                                 "pictavo_lib::page"};

// Every logger writes into one distribution sink whose children are swapped by init and
// shutdown; the sink's own mutex makes the swap safe while other threads log. Until init
// gives it children, records go nowhere.
struct Loggers {
  std::shared_ptr<spdlog::sinks::dist_sink_mt> hub =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::array<std::shared_ptr<spdlog::logger>, kTargets.size()> by_target;

  Loggers() {
    for (std::size_t i = 0; i < kTargets.size(); ++i) {
      by_target[i] = std::make_shared<spdlog::logger>(kTargets[i], hub);
      by_target[i]->set_level(spdlog::level::info);
      // The same level as the one let through, so no accepted record is left waiting in a buffer.
      by_target[i]->flush_on(spdlog::level::info);
    }
  }
};

Loggers& loggers() {
  // Never destroyed: code running during static destruction may still log.
  static Loggers* const instance = new Loggers();
  return *instance;
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_line_formatter() {
  return std::make_unique<LineFormatter>();
}

std::expected<void, std::string> init(const std::filesystem::path& log_dir, bool to_stdout) {
  // Starting detached means that an init that fails leaves the loggers discarding, and that a
  // second init lets go of the old file before opening it anew.
  shutdown();
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  if (ec) {
    return std::unexpected(
        fmt::format("cannot create log folder {}: {}", log_dir.string(), ec.message()));
  }
  const std::filesystem::path file = log_dir / kLogFileName;
  std::vector<spdlog::sink_ptr> sinks;
  try {
    // The last argument keeps one older file beside the current one, so the logs take about 80000
    // bytes at most.
    sinks.push_back(
        std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), kLogFileLimit, 1));
  } catch (const spdlog::spdlog_ex& e) {
    return std::unexpected(fmt::format("cannot open log file {}: {}", file.string(), e.what()));
  }
  if (to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  for (auto& sink : sinks) sink->set_formatter(make_line_formatter());
  // Attached last, when the file is open and each sink has its formatter, so no line goes out in
  // spdlog's default layout.
  loggers().hub->set_sinks(std::move(sinks));
  return {};
}

void shutdown() {
  auto& hub = loggers().hub;
  // Flushed while the sinks are still attached; the next call drops the hub's references to them,
  // which closes the file.
  hub->flush();
  hub->set_sinks({});
}

spdlog::logger& lib() { return *loggers().by_target[0]; }
spdlog::logger& capture() { return *loggers().by_target[1]; }
spdlog::logger& overlay() { return *loggers().by_target[2]; }
spdlog::logger& output() { return *loggers().by_target[3]; }
spdlog::logger& page() { return *loggers().by_target[4]; }

}  // namespace pictavo::logging
