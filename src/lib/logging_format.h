#pragma once
// The line layout shared by every sink, exposed so it can be checked against fixed
// timestamps.
#include <spdlog/formatter.h>

#include <memory>

namespace pictavo::logging {

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", time in UTC, whole seconds.
std::unique_ptr<spdlog::formatter> make_line_formatter();

}  // namespace pictavo::logging
