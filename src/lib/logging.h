#pragma once
// Log lines go to standard output and to "Pictavo.log" in the log folder, rotated at 40000
// bytes, as "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" in UTC.
#include <spdlog/logger.h>

#include <expected>
#include <filesystem>
#include <string>

namespace pictavo::logging {

inline constexpr std::size_t kLogFileLimit = 40000;
inline constexpr const char* kLogFileName = "Pictavo.log";

// Creates the folder when missing. Before this runs, every logger discards its records.
std::expected<void, std::string> init(const std::filesystem::path& log_dir, bool to_stdout = true);
// Flushes and detaches the sinks (tests and exit).
void shutdown();

spdlog::logger& lib();      // "pictavo_lib"
spdlog::logger& capture();  // "pictavo_lib::capture"
spdlog::logger& overlay();  // "pictavo_lib::overlay"
spdlog::logger& output();   // "pictavo_lib::output"
spdlog::logger& page();     // "pictavo_lib::page": lines written by the pages

}  // namespace pictavo::logging
