#pragma once
// What the pages of a real web view log, for tests that drive them.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/page_bundle.h"
#include "lib/startup.h"
#include "platform/linux/linux_platform.h"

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

// The program's app on the real Linux platform, its pages' lines noted; skipped without a
// display. A fixture that adds to SetUp returns when IsSkipped().
class WebViewAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
    auto platform = make_linux_platform();
    ASSERT_TRUE(platform) << platform.error();
    app_.emplace(std::move(*platform), AppFolders{}, std::vector<std::string>{"pictavo"});
    install_noting_page_lines(*app_, page_lines_);
  }

  void TearDown() override {
    if (app_) app_->tasks.shutdown();
  }

  std::string wait_for_line(const std::string& prefix) {
    return wait_for_page_line(page_lines_, prefix);
  }

  std::optional<App> app_;
  std::vector<std::string> page_lines_;
};

}  // namespace pictavo::testing
