/*
 * Writes files in two steps: the bytes go into a temporary file, and a separate commit gives it
 * its final name, either as a replacement or as a new file. replace_file joins both steps, and
 * create_file_exclusively makes a new file in one call. Temporary files left by a write that was
 * cut short are cleared by remove_interrupted_writes.
 */
#include "lib/durable_file.h"

#include <fmt/format.h>

namespace pictavo {
namespace {

namespace fs = std::filesystem;

// The stores wait for the disk: a crash must find either the old store or the new one.
constexpr bool kSync = true;
constexpr mode_t kStoreMode = 0600;    // the program's own stores
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask, as for any new file

}  // namespace

std::size_t remove_interrupted_writes(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  // A folder that cannot be opened gives 0, and an error midway ends the loop with the count so
  // far. Subfolders are not entered.
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    if (!is_temporary_name(entries->path().filename().string())) continue;
    std::error_code ignored;
    // symlink_status does not follow links, so a link or folder with a temporary name stays.
    if (entries->symlink_status(ignored).type() != fs::file_type::regular) continue;
    if (fs::remove(entries->path(), ignored)) ++removed;
  }
  return removed;
}

std::expected<StagedFile, std::string> StagedFile::stage(const fs::path& target,
                                                         std::string_view bytes) {
  auto staged = stage_replacement(target, bytes, kStoreMode, kSync);
  if (!staged) {
    return std::unexpected(
        fmt::format("write {}: {}", target.string(), staged.error().code.message()));
  }
  return StagedFile(std::move(staged->target), std::move(staged->temp));
}

std::expected<StagedFile, std::error_code> StagedFile::stage_new(const fs::path& path,
                                                                 std::string_view bytes) {
  auto temp = TemporaryFile::create_beside(path, bytes,
                                           {.mode = kNewFileMode, .exact_mode = {}, .sync = kSync});
  // The error stays a code, so the caller can tell one cause from another.
  if (!temp) return std::unexpected(temp.error().code);
  return StagedFile(path, std::move(*temp));
}

std::expected<void, std::string> StagedFile::commit() {
  if (auto replaced = temp_.replace(target_); !replaced) {
    return std::unexpected(
        fmt::format("replace {}: {}", target_.string(), replaced.error().code.message()));
  }
  return {};
}

// The destination is this argument, not the path given to stage_new, so the name can still be
// chosen after the bytes are written.
std::expected<void, std::error_code> StagedFile::commit_new(const fs::path& path) {
  if (auto placed = temp_.place_new(path); !placed) return std::unexpected(placed.error().code);
  return {};
}

std::expected<void, std::string> replace_file(const fs::path& target, std::string_view bytes) {
  auto staged = StagedFile::stage(target, bytes);
  if (!staged) return std::unexpected(staged.error());
  return staged->commit();
}

std::expected<void, std::error_code> create_file_exclusively(const fs::path& path,
                                                             std::string_view bytes) {
  // Takes mode 0600, for the owner alone, where stage_new uses 0666 narrowed by the umask.
  auto created =
      create_exclusively(path, bytes, {.mode = kStoreMode, .exact_mode = {}, .sync = kSync});
  if (!created) return std::unexpected(created.error().code);
  return {};
}

}  // namespace pictavo
