#include "output/file_write.h"

#include <sys/stat.h>

#include <string_view>

#include "lib/system_calls.h"
#include "lib/whole_file.h"

namespace pictavo {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask, as for any new file
// No fsync: a save must not wait for the disk, and the rename keeps the old file until this one
// is complete.
constexpr bool kSync = false;

}  // namespace

std::expected<void, std::error_code> write_file_replacing(const fs::path& path,
                                                          std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The system would read such a path only up to the NUL, which names another file.
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  struct stat existing {};
  if (system_calls().stat(path.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    }
    if (!S_ISREG(existing.st_mode)) {
      auto written = write_in_place(path, text);
      if (!written) return std::unexpected(written.error().code);
      return {};
    }
  }
  // A dangling symbolic link fails stat and is replaced by the new file itself.
  auto staged = stage_replacement(path, text, kNewFileMode, kSync);
  if (!staged) return std::unexpected(staged.error().code);
  if (auto replaced = staged->temp.replace(staged->target); !replaced) {
    return std::unexpected(replaced.error().code);
  }
  return {};
}

}  // namespace pictavo
