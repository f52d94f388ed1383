// Reading one Wayland output: in process with the wlroots screen copy, against a grim
// subprocess writing PPM to a pipe, plus the pixel conversion alone. Needs a wlroots
// compositor in WAYLAND_DISPLAY; PICTAVO_BENCH_OUTPUTS names the outputs (default
// HEADLESS-1,HEADLESS-2, as tests/e2e/wayland/sway.mjs sets them up).
#include <benchmark/benchmark.h>
#include <wayland-client-protocol.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "platform/linux/helper_program.h"
#include "platform/linux/wayland_screen_capture.h"
#include "platform/linux/wlr_screencopy.h"

namespace {

using namespace pictavo;

// Opened once, on the first run, and shared by the benchmarks of all outputs, so the cost of
// connecting stays out of the timed loop. A failed open is kept too: each later run skips with the
// same error.
void screen_copy(benchmark::State& state, std::string name) {
  static auto screencopy = WlrScreenCopy::open();
  if (!screencopy) {
    state.SkipWithError(screencopy.error().c_str());
    return;
  }
  // The output is picked by name alone; position and size stay zero.
  const MonitorInfo monitor{name, 0, 0, 0, 0, 1, false};
  for (auto _ : state) {
    auto image = (*screencopy)->capture(monitor);
    // Two layers: an error means the read failed, an empty value that no output has this name.
    if (!image || !*image) {
      state.SkipWithError(image ? "no such output" : image.error().c_str());
      return;
    }
    state.counters["px"] = static_cast<double>((*image)->width) * (*image)->height;
    benchmark::DoNotOptimize((*image)->pixels.data());
  }
}

// Each iteration pays for starting the process, the pipe and the PPM parsing, as a real grim
// capture would.
void grim_ppm(benchmark::State& state, std::string name) {
  for (auto _ : state) {
    auto shot = run_program({"grim", "-t", "ppm", "-o", name, "-"});
    if (!shot || shot->exit_status != 0) {
      state.SkipWithError(shot ? shot->err.c_str() : shot.error().c_str());
      return;
    }
    auto image = parse_ppm(shot->out);
    if (!image) {
      state.SkipWithError(image.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(image->pixels.data());
  }
}

void BM_ShmFrameToRgba(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  // Rows carry no padding: 1920x1080 makes 1920 * 1080 * 4 = 8,294,400 bytes.
  const std::vector<std::uint8_t> frame(std::size_t{width} * height * 4, 0x5a);
  for (auto _ : state) {
    auto image = shm_frame_to_rgba(frame, {WL_SHM_FORMAT_XRGB8888, width, height, width * 4});
    benchmark::DoNotOptimize(image->pixels.data());
  }
}
BENCHMARK(BM_ShmFrameToRgba)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const char* listed = std::getenv("PICTAVO_BENCH_OUTPUTS");
  std::istringstream names(listed != nullptr ? listed : "HEADLESS-1,HEADLESS-2");
  // Names are split at commas with spaces kept. A variable set but empty yields no names, which
  // leaves just the conversion benchmark.
  for (std::string name; std::getline(names, name, ',');) {
    benchmark::RegisterBenchmark(("BM_ScreenCopy/" + name).c_str(), screen_copy, name)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_GrimPpm/" + name).c_str(), grim_ppm, name)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  // Outputs must be registered before the run starts, since only registered benchmarks are
  // considered.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
