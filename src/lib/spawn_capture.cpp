/*
 * Turns a capture request into a session run on a worker and shows its failure to the user.
 * spawn_capture queues run_session, directly or after a timer; run_session turns errors and
 * exceptions alike into a call of capture_failed, which logs, resets the session and posts the
 * visible part to the main loop.
 */
#include "lib/spawn_capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "capture/session.h"
#include "lib/app.h"
#include "lib/app_windows.h"
#include "lib/logging.h"
#include "overlay/overlay_windows.h"
#include "overlay/toast.h"

namespace pictavo {
namespace {

void capture_failed(App& app, const std::string& text) {
  logging::lib().error("capture failed: {}", text);
  reset_session(app);
  // Runs on a worker, so closing the overlays and showing the toast are posted; text is copied
  // because the closure may outlive this call.
  app.loop().post([&app, text] {
    close_overlays(app);
    show_toast(app, fmt::format("Capture failed: {}", text));
  });
}

void run_session(App& app, CaptureMode mode) {
  std::expected<void, std::string> result;
  try {
    result = start_session(app, mode);
  } catch (const std::exception& failure) {
    result = std::unexpected(std::string(failure.what()));
  } catch (...) {
    result = std::unexpected(std::string("capture task failed"));
  }
  if (!result) capture_failed(app, result.error());
}

}  // namespace

void spawn_capture(App& app, CaptureMode mode, std::uint8_t delay_s) {
  logging::lib().info("capture requested: mode={} delay_s={}", to_text(mode), delay_s);
  auto task = [&app, mode] { run_session(app, mode); };
  if (delay_s == 0) {
    app.tasks.run(std::move(task));
  } else {
    // The delay holds no thread: a main-loop timer hands the session start to a worker.
    app.loop().post_after(std::chrono::seconds(delay_s),
                          [&app, task = std::move(task)] { app.tasks.run(task); });
  }
}

bool handle_capture_args(App& app, const std::vector<std::string>& args) {
  auto flag = std::find(args.begin(), args.end(), "--capture");
  if (flag == args.end()) return false;
  CaptureMode mode = CaptureMode::Area;
  // A missing or unknown word leaves the area mode: "--capture foo" captures an area.
  if (std::next(flag) != args.end()) {
    const std::string& word = *std::next(flag);
    if (word == "fullscreen") mode = CaptureMode::Fullscreen;
    if (word == "window") mode = CaptureMode::Window;
  }
  spawn_capture(app, mode, 0);
  return true;
}

}  // namespace pictavo
