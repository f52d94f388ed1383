#pragma once
// What the pages of a real web view log, for tests that drive them.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/page_bundle.h"
#include "lib/startup.h"

namespace pictavo::testing {

// Installs the app's own web handlers, noting every line a page logs into `lines`: page log
// lines are how a page reports back to these tests.
inline void install_noting_page_lines(App& app, std::vector<std::string>& lines) {
  WebHandlers handlers = web_handlers(app, find_page_asset);
  handlers.command = [&lines, real = handlers.command](CommandCall call, CommandResponder respond) {
    if (call.name == "shell/log") {
      lines.push_back(nlohmann::json::parse(call.body).at("message").get<std::string>());
    }
    real(std::move(call), std::move(respond));
  };
  app.windows().install(std::move(handlers));
}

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
