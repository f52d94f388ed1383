#include "output/save.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <system_error>

#include "lib/system_calls.h"
#include "lib/unique_fd.h"
#include "lib/whole_file.h"
#include "output/encode.h"
#include "output/file_name.h"

namespace pictavo {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> save_to_folder(const RgbaImage& image,
                                                    const Settings& settings) {
  return save_to_folder(image, settings, local_time_now());
}

namespace {

constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask, as for any new file

// Every reader finds a complete file from the moment it has its name, so it gets the name
// before the bytes reach the disk: the user waits for no disk. The disk has them before the
// save succeeds, so before anything records the file.
std::expected<void, std::error_code> sync_placed(const fs::path& file) {
  UniqueFd fd(system_calls().open(file.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (!fd || system_calls().fsync(fd.get()) != 0) {
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  // The name: a folder that cannot be synced (some filesystems refuse) leaves it to the system.
  UniqueFd folder(
      system_calls().open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (folder) system_calls().fsync(folder.get());
  return {};
}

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
  auto staged = TemporaryFile::create_beside(
      first, std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()),
      {.mode = kNewFileMode, .exact_mode = {}, .sync = false});
  if (!staged) return std::unexpected(staged.error().code.message());
  if (ready) {
    if (auto answer = ready(); !answer) return std::unexpected(std::move(answer.error()));
  }
  for (unsigned long long n = 1;; ++n) {
    const fs::path candidate =
        n == 1 ? first : folder / fmt::format("{} ({}).{}", name, n, settings.format);
    auto placed = staged->place_new(candidate);
    if (placed) {
      if (auto synced = sync_placed(candidate); !synced) {
        return std::unexpected(synced.error().message());
      }
      return candidate;
    }
    if (placed.error().code != std::errc::file_exists) {
      return std::unexpected(placed.error().code.message());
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
