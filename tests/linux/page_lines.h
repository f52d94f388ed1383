#pragma once
// What the pages of a real web view log, for tests that drive them.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace pictavo::testing {

// Runs the GTK loop until one of `lines` (which the loop fills) starts with `prefix`;
// answers that line, or nothing after 30 s.
inline std::string wait_for_page_line(const std::vector<std::string>& lines,
                                      const std::string& prefix) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    for (auto& line : lines) {
      if (line.starts_with(prefix)) return line;
    }
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  ADD_FAILURE() << "no page line starting with " << prefix;
  return {};
}

}  // namespace pictavo::testing
