#include "output/save.h"

#include <fmt/format.h>

#include <system_error>

#include "lib/durable_file.h"
#include "output/encode.h"
#include "output/file_name.h"

namespace pictavo {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> save_to_folder(const RgbaImage& image,
                                                    const Settings& settings) {
  return save_to_folder(image, settings, local_time_now());
}

namespace {

// With an `image`, it is encoded once the folder is there (a save that cannot happen encodes
// nothing); without one, `encoded` holds the file's bytes already.
std::expected<fs::path, std::string> place_in_folder(
    const RgbaImage* image, std::span<const std::uint8_t> encoded, const Settings& settings,
    const std::tm& now, const std::function<std::expected<void, std::string>()>& ready = {}) {
  const fs::path folder(settings.saveFolder);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message());

  const std::string name = make_file_name(settings.fileNamePattern, now);
  const fs::path first = folder / fmt::format("{}.{}", name, settings.format);
  // Every candidate differs only before the extension, so one encoding serves them all.
  std::vector<std::uint8_t> own;
  if (image != nullptr) {
    auto made = encode_image(*image, format_for_path(first), settings.jpgQuality);
    if (!made) return std::unexpected(std::move(made.error()));
    own = std::move(*made);
    encoded = own;
  }

  // The whole file is written under a temporary name first and then takes the first free
  // candidate name in one step that refuses a taken one, so concurrent saves never share a name
  // and a save cut short leaves no torn file under a visible name. Anything already at a
  // candidate path takes it: a file, a folder, and also a dangling or unreadable entry, since
  // writing through a dangling link would put the image somewhere else.
  auto staged = StagedFile::stage_new(
      first, std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
  if (!staged) return std::unexpected(staged.error().message());
  if (ready) {
    if (auto answer = ready(); !answer) return std::unexpected(std::move(answer.error()));
  }
  for (unsigned long long n = 1;; ++n) {
    const fs::path candidate =
        n == 1 ? first : folder / fmt::format("{} ({}).{}", name, n, settings.format);
    auto placed = staged->commit_new(candidate);
    if (placed) return candidate;
    if (placed.error() != std::errc::file_exists) {
      return std::unexpected(placed.error().message());
    }
  }
}

}  // namespace

std::expected<fs::path, std::string> save_to_folder(const RgbaImage& image,
                                                    const Settings& settings, const std::tm& now) {
  return place_in_folder(&image, {}, settings, now);
}

std::expected<fs::path, std::string> save_encoded_to_folder(std::span<const std::uint8_t> encoded,
                                                            const Settings& settings) {
  return place_in_folder(nullptr, encoded, settings, local_time_now());
}

std::expected<fs::path, std::string> save_encoded_to_folder(
    std::span<const std::uint8_t> encoded, const Settings& settings,
    const std::function<std::expected<void, std::string>()>& ready) {
  return place_in_folder(nullptr, encoded, settings, local_time_now(), ready);
}

}  // namespace pictavo
