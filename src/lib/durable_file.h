#pragma once
// Whole-file writes that a crash cannot tear: the bytes reach the disk under a temporary name
// in the target's folder and only then take the target's name, so a reader sees the old file
// or the new one, never a mix.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/whole_file.h"  // read_whole_file(), which the stores' readers take from here

namespace pictavo {

// A complete, synced copy of new contents waiting beside its target. Dropping it without
// commit() removes the temporary file and leaves the target as it was.
class StagedFile {
 public:
  // The temporary file is named after the target with a leading dot, so a file manager hides
  // one that a crash left behind.
  static std::expected<StagedFile, std::string> stage(const std::filesystem::path& target,
                                                      std::string_view bytes);
  // Contents for a file that does not exist yet, staged in the folder of `path` (no link is
  // followed) with the permissions of any new file; place them with commit_new(). The error is
  // the operating system's alone.
  static std::expected<StagedFile, std::error_code> stage_new(const std::filesystem::path& path,
                                                              std::string_view bytes);

  StagedFile(StagedFile&& other) noexcept = default;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  ~StagedFile() = default;

  // Renames the temporary file over the target (a symbolic link's target when the target is
  // one) and syncs the folder.
  std::expected<void, std::string> commit();
  // Gives the contents the name `path`, in the folder they were staged in, only if nothing at
  // all exists there yet; errc::file_exists when something does, and the staged file then
  // stays, ready for another name.
  std::expected<void, std::error_code> commit_new(const std::filesystem::path& path);
  const std::filesystem::path& temp_path() const { return temp_.path(); }

 private:
  StagedFile(std::filesystem::path target, TemporaryFile temp)
      : target_(std::move(target)), temp_(std::move(temp)) {}
  std::filesystem::path target_;
  TemporaryFile temp_;
};

// stage() then commit().
std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                              std::string_view bytes);

// Creates `path` with `bytes`, synced, only if nothing exists there yet; errc::file_exists
// when something does. A failed write removes the partial file.
std::expected<void, std::error_code> create_file_exclusively(const std::filesystem::path& path,
                                                             std::string_view bytes);

// Removes from `folder` the temporary files of writes that a crash cut short (regular files
// named ".{name}.tmp-XXXXXX"), following no link. Only for a time when none of this program's
// writes can be under way there. Answers how many went.
std::size_t remove_interrupted_writes(const std::filesystem::path& folder);

}  // namespace pictavo
