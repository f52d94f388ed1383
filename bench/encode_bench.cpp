// PNG and JPEG encoding of realistic screenshots at 1920x1080 and 3840x2160, next to libpng at
// zlib level 6 with its default filters, measured in the same run.
//
//   build-bench/bench/encode_bench --benchmark_min_time=2 (see README, Benchmarks)
//
// Fixtures are read from tests/fixtures (or $PICTAVO_FIXTURES) and decoded once at start.
#include <benchmark/benchmark.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/rgba_image.h"
#include "output/jpeg_encoder.h"
#include "output/png_encoder.h"

namespace {

namespace fs = std::filesystem;
using pictavo::RgbaImage;

// The environment variable wins when set. Otherwise the folder is derived from this source's path
// as compiled: /src/bench/encode_bench.cpp gives /src/tests/fixtures.
fs::path fixture_folder() {
  if (const char* folder = std::getenv("PICTAVO_FIXTURES")) return folder;
  return fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures";
}

// Stream buffer iterators copy the raw bytes without skipping whitespace. A file that cannot be
// opened throws, while an empty one gives an empty vector.
std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

RgbaImage decode_png_file(const fs::path& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    throw std::runtime_error("cannot decode " + path.string());
  }
  // The format must be set before PNG_IMAGE_SIZE is used, since the buffer size follows from it:
  // four bytes per pixel here, whatever the file stores. The row stride of 0 passed below means
  // tightly packed rows.
  png.format = PNG_FORMAT_RGBA;
  RgbaImage image{png.width, png.height, pictavo::PixelBytes(PNG_IMAGE_SIZE(png))};
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    throw std::runtime_error("cannot decode " + path.string());
  }
  return image;
}

RgbaImage decode_jpeg_file(const fs::path& path) {
  const auto bytes = read_file(path);
  // The deleter frees the decompressor on every way out, including the throws below.
  const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  // The header is read first because the pixel buffer has to be sized before decoding into it.
  if (tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling,
                          &colorspace) != 0) {
    throw std::runtime_error("cannot decode " + path.string());
  }
  RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  image.pixels.resize(std::size_t{image.width} * image.height * 4);
  if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), image.pixels.data(), width, 0, height,
                    TJPF_RGBA, TJFLAG_ACCURATEDCT) != 0) {
    throw std::runtime_error("cannot decode " + path.string());
  }
  return image;
}

// Copies row by row and checks no bounds: the caller keeps x + width and y + height within the
// image.
RgbaImage crop(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
               std::uint32_t height) {
  RgbaImage out{width, height, pictavo::PixelBytes(std::size_t{width} * height * 4)};
  for (std::uint32_t row = 0; row < height; ++row) {
    // Widening y first keeps the offset out of 32-bit arithmetic. For the desktop crop, row 0
    // starts at (540 * 3840 + 1280) * 4 = 8299520 bytes.
    const auto* from = image.pixels.data() + ((std::size_t{y} + row) * image.width + x) * 4;
    std::copy_n(from, std::size_t{width} * 4, out.pixels.data() + std::size_t{row} * width * 4);
  }
  return out;
}

// A web page rendered by a browser, and a desktop (terminals over a photo wallpaper) at both
// sizes; the small desktop is a 1920x1080 area of the large one, as an area capture gives.
const std::map<std::string, RgbaImage>& fixtures() {
  // Decoded on the first call only; later calls share the same images, so references to them stay
  // valid for the whole run.
  static const std::map<std::string, RgbaImage> images = [] {
    const fs::path folder = fixture_folder();
    std::map<std::string, RgbaImage> all;
    all["web_1080"] = decode_png_file(folder / "web_1920x1080.png");
    all["web_2160"] = decode_png_file(folder / "web_3840x2160.png");
    all["desktop_2160"] = decode_jpeg_file(folder / "desktop_3840x2160.jpg");
    // Must follow the line that fills desktop_2160, or operator[] would insert an empty image to
    // crop from. The area ends at 3200 by 1620, inside 3840 by 2160.
    all["desktop_1080"] = crop(all["desktop_2160"], 1280, 540, 1920, 1080);
    return all;
  }();
  return images;
}

// Compresses in memory: libpng hands each finished chunk of output to the callback, which appends
// it to the vector reached through the io pointer. The vector's growth is therefore part of the
// measured time.
std::vector<std::uint8_t> encode_libpng_level6(const RgbaImage& image) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t size) {
        auto* sink = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        sink->insert(sink->end(), data, data + size);
      },
      nullptr);
  png_set_compression_level(png, 6);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    png_write_row(png, image.pixels.data() + std::size_t{y} * image.width * 4);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Reference {
  double ms = 0;
  std::size_t bytes = 0;
};

// libpng level 6 on one fixture: the median of three runs, taken once per fixture.
const Reference& libpng_reference(const std::string& name) {
  // Map nodes do not move, so a returned reference stays valid when other fixtures are added
  // later.
  static std::map<std::string, Reference> cache;
  // Only the first request for a name inserts an entry and measures; repeated calls of a benchmark
  // function reuse the figures.
  auto [it, inserted] = cache.try_emplace(name);
  if (inserted) {
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
      const auto start = std::chrono::steady_clock::now();
      // BM_Png looks up its image before asking for the reference, so decoding the fixtures does
      // not fall into the first run.
      it->second.bytes = encode_libpng_level6(fixtures().at(name)).size();
      times.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
    std::sort(times.begin(), times.end());
    // The middle of three sorted times, so one slow run does not count: 55, 40 and 42 ms give 42.
    it->second.ms = times[1];
  }
  return it->second;
}

// Megapixels are per iteration, 2.0736 or 8.2944 for the two sizes, and the library turns them
// into a rate. The byte count is a plain value, the size of one encoded image.
void set_common_counters(benchmark::State& state, const RgbaImage& image, std::size_t bytes) {
  const double megapixels = static_cast<double>(image.width) * image.height / 1e6;
  state.counters["MP/s"] =
      benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The fixture is fetched before the loop, so decoding is not timed. The size kept is that of the
// last iteration.
void BM_LibpngLevel6(benchmark::State& state, const std::string& name) {
  const RgbaImage& image = fixtures().at(name);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = encode_libpng_level6(image).size();
  set_common_counters(state, image, bytes);
}

// Reports the encoder's own time beside the cached libpng figures for the same fixture. An
// encoding error skips the benchmark and returns before any counter is set.
void BM_Png(benchmark::State& state, const std::string& name, unsigned threads) {
  const RgbaImage& image = fixtures().at(name);
  const Reference& reference = libpng_reference(name);
  std::size_t bytes = 0;
  // Started once the image and the reference are ready, so neither enters the average. A separate
  // clock is kept because the speedup needs the milliseconds inside this function.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto png = pictavo::encode_png(image, {.threads = threads});
    if (!png) {
      state.SkipWithError(png.error().c_str());
      return;
    }
    bytes = png->size();
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  set_common_counters(state, image, bytes);
  state.counters["libpng6_ms"] = reference.ms;
  // Above 1 means faster than libpng: a reference of 300 ms against 60 ms gives 5. For size_ratio,
  // below 1 means a smaller file.
  state.counters["speedup"] = reference.ms / ms;
  state.counters["size_ratio"] = static_cast<double>(bytes) / static_cast<double>(reference.bytes);
}

// Encodes at quality 90, with no libpng comparison as the formats differ.
void BM_Jpeg(benchmark::State& state, const std::string& name) {
  const RgbaImage& image = fixtures().at(name);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = pictavo::encode_jpeg(image, 90);
    if (!jpeg) {
      state.SkipWithError(jpeg.error().c_str());
      return;
    }
    bytes = jpeg->size();
  }
  set_common_counters(state, image, bytes);
}

void register_all() {
  for (const std::string name : {"web_1080", "desktop_1080", "web_2160", "desktop_2160"}) {
    // Wall time is used because work done on other threads would not show in the main thread's
    // processor time.
    const auto in_ms = [](benchmark::internal::Benchmark* b) {
      b->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    // The name is copied into the registration, which outlives this loop's variable.
    in_ms(benchmark::RegisterBenchmark(("png/" + name).c_str(), BM_Png, name, 0u));
    in_ms(benchmark::RegisterBenchmark(("png_1_thread/" + name).c_str(), BM_Png, name, 1u));
    in_ms(benchmark::RegisterBenchmark(("libpng_level6/" + name).c_str(), BM_LibpngLevel6, name));
    in_ms(benchmark::RegisterBenchmark(("jpeg_q90/" + name).c_str(), BM_Jpeg, name));
  }
}

}  // namespace

// Registration comes first, since the names are built at run time and the run selects from what is
// registered. An unknown argument ends the program with 1 before anything is measured.
int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
