// From the core holding a frozen frame to a page holding its pixels, 1920×1080 and 3840×2160:
// shared memory read by the web-process extension against the image scheme's frame route.
// Needs a display (run it under xvfb-run).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "lib/page_bundle.h"
#include "lib/startup.h"
#include "platform/linux/linux_platform.h"

namespace {

using namespace pictavo;
using Clock = std::chrono::steady_clock;

// One program with web views for the whole run; pages answer through their log lines.
class Bench {
 public:
  static Bench& get() {
    static Bench bench;
    return bench;
  }

  bool ready() const { return app_.has_value() && app_->platform.frame_sharing != nullptr; }
  App& app() { return *app_; }

  void open(const std::string& label) {
    WindowAttributes attributes;
    attributes.label = label;
    if (app_->windows().create(attributes)) wait_for("page ");
  }
  void close(const std::string& label) { (void)app_->windows().destroy(label); }

  // Runs `script` in the page; it calls `done(ms)` once it holds the pixels, with the
  // milliseconds the page itself spent on them. Answers those milliseconds.
  double run(const std::string& label, const std::string& script) {
    app_->windows().evaluate(
        label, "{ const done = (ms) => Pictavo.logInfo('done ' + ms); " + script + " }");
    return std::atof(wait_for("done ").substr(5).c_str());
  }

 private:
  Bench() {
    if (std::getenv("DISPLAY") == nullptr) return;
    auto platform = make_linux_platform();
    if (!platform) return;
    app_.emplace(std::move(*platform), AppFolders{}, std::vector<std::string>{"pictavo"});
    WebHandlers handlers = web_handlers(*app_, find_page_asset);
    handlers.command = [this, real = handlers.command](CommandCall call, CommandResponder respond) {
      if (call.name != "shell/log") return real(std::move(call), std::move(respond));
      lines_.push_back(nlohmann::json::parse(call.body).at("message"));
      respond({true, "null"});
    };
    app_->windows().install(std::move(handlers));
  }

  std::string wait_for(const std::string& prefix) {
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      for (auto line = lines_.begin(); line != lines_.end(); ++line) {
        if (line->starts_with(prefix)) {
          std::string found = std::move(*line);
          lines_.erase(line);
          return found;
        }
      }
      g_main_context_iteration(nullptr, TRUE);
    }
    return prefix;
  }

  std::optional<App> app_;
  std::vector<std::string> lines_;
};

RgbaImage frame_of(benchmark::State& state) {
  auto width = static_cast<std::uint32_t>(state.range(0));
  auto height = static_cast<std::uint32_t>(state.range(1));
  return {width, height, pictavo::PixelBytes(std::size_t{width} * height * 4, 0x5a)};
}

// Times `once` from the core's side; the counter page_ms is the page's own share.
void time_iterations(benchmark::State& state, const std::function<double()>& once) {
  double page_ms = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    page_ms += once();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["page_ms"] = benchmark::Counter(page_ms, benchmark::Counter::kAvgIterations);
}

// Page code that reads the shared frame of overlay-0 and reports.
constexpr const char* kRead =
    "const t = performance.now(); const f = __pictavoReadFrame('overlay-0');"
    "if (f) done(performance.now() - t);";

// Publish, then the page copies the frame into an ArrayBuffer of its own.
void BM_SharedMemory(benchmark::State& state) {
  Bench& bench = Bench::get();
  if (!bench.ready()) return state.SkipWithError("needs a display and the web extension");
  RgbaImage image = frame_of(state);
  bench.open("settings");
  time_iterations(state, [&] {
    (void)bench.app().platform.frame_sharing->publish("overlay-0", image);
    return bench.run("settings", kRead);
  });
  bench.app().platform.frame_sharing->withdraw_all();
  bench.close("settings");
}

// Store the frame where the image scheme serves it, then the page fetches the route.
void BM_SchemeRoute(benchmark::State& state) {
  Bench& bench = Bench::get();
  if (!bench.ready()) return state.SkipWithError("needs a display");
  RgbaImage image = frame_of(state);
  bench.open("settings");
  time_iterations(state, [&] {
    Frame frame;
    frame.pixels = image;
    (**bench.app().capture.frames.lock())["overlay-0"] = std::move(frame);
    return bench.run("settings",
                     "const t = performance.now(); fetch('qvx://localhost/frame/overlay-0')"
                     ".then((r) => r.arrayBuffer()).then(() => done(performance.now() - t));");
  });
  (*bench.app().capture.frames.lock())->clear();
  bench.close("settings");
}

// The first read in a fresh web process, with and without a warm-up call for a missing label
// when the page starts.
void BM_SharedMemoryFirstRead(benchmark::State& state) {
  Bench& bench = Bench::get();
  if (!bench.ready()) return state.SkipWithError("needs a display and the web extension");
  RgbaImage image = frame_of(state);
  bool warm_up = state.range(2) != 0;
  (void)bench.app().platform.frame_sharing->publish("overlay-0", image);
  double page_ms = 0;
  double warm_up_ms = 0;
  for (auto _ : state) {
    bench.open("settings");
    if (warm_up) {
      warm_up_ms += bench.run("settings",
                              "const t = performance.now(); __pictavoReadFrame('overlay-warm-up');"
                              "done(performance.now() - t);");
    }
    auto start = Clock::now();
    page_ms += bench.run("settings", kRead);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    bench.close("settings");
  }
  state.counters["page_ms"] = benchmark::Counter(page_ms, benchmark::Counter::kAvgIterations);
  state.counters["warm_up_ms"] = benchmark::Counter(warm_up_ms, benchmark::Counter::kAvgIterations);
  bench.app().platform.frame_sharing->withdraw_all();
}

BENCHMARK(BM_SharedMemory)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_SchemeRoute)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_SharedMemoryFirstRead)
    ->Args({3840, 2160, 0})
    ->Args({3840, 2160, 1})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
