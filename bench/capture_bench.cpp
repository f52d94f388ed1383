// Freezing one monitor on a private Xvfb: 1920×1080 and 3840×2160, shared-memory capture
// into reused segments plus the conversion to RGBA.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "capture/screen_capture.h"
#include "platform/linux/x11_screen_capture.h"

// Times whole-monitor captures against an Xvfb server started just for the run, so no desktop
// session is needed. Each benchmark run starts a server of the requested size, waits until it
// accepts a connection, builds the capture backend on that display name and then captures in a
// loop. Starting the server and connecting stay outside the timed loop. A capture error ends the
// run as skipped.
extern char** environ;

namespace {

using namespace pictavo;

// One Xvfb per screen size, ended when the benchmark ends.
class PrivateXvfb {
 public:
  PrivateXvfb(int width, int height) {
    // The process id spreads the starting numbers: pid 1234 begins at 434, then each number with
    // an existing lock file is passed over.
    int number = 400 + static_cast<int>(getpid() % 100);
    while (std::filesystem::exists(fmt::format("/tmp/.X{}-lock", number))) ++number;
    name_ = fmt::format(":{}", number);
    std::string screen = fmt::format("{}x{}x24", width, height);
    // The pointers borrow from name_ and screen, which both outlive the spawn call. With -noreset
    // the server keeps its state when the last client leaves, as the probing connection below
    // does.
    const char* argv[] = {"Xvfb",      name_.c_str(), "-screen",  "0",    screen.c_str(),
                          "-nolisten", "tcp",         "-noreset", nullptr};
    posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ);
    for (int i = 0; i < 100; ++i) {
      if (Display* display = XOpenDisplay(name_.c_str())) {
        XCloseDisplay(display);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~PrivateXvfb() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
};

void BM_CaptureMonitor(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  // Declared before screen, so screen is destroyed first, while its server still runs.
  PrivateXvfb xvfb(width, height);
  auto screen = make_x11_screen_capture(xvfb.name(), 1.0);
  for (auto _ : state) {
    auto frames = capture_monitors(*screen, CaptureMode::Area);
    if (!frames) {
      state.SkipWithError(frames.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(frames->front().pixels.pixels.data());
  }
  // One iteration at 1920×1080 counts 2.0736 megapixels; the library multiplies by the iterations
  // and divides by the elapsed time.
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(width) * height / 1e6,
                                               benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CaptureMonitor)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
