#pragma once
// The mechanics every whole-file write shares: exclusive creation, the write loop, temporary
// files beside their target and the renames that give them its name. What differs between
// writers (permissions of a new file, whether to wait for the disk) is passed in as options;
// the system calls go through system_calls(), so tests can make any of them fail.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/unique_fd.h"

namespace pictavo {

// One failed step: what was being done, to which file, and the system's answer.
struct FileError {
  std::string_view operation;  // "create", "write", "sync", "rename to", …
  std::filesystem::path path;
  std::error_code code;

  // "{operation} {path}: {system text}"
  std::string line() const;
};

struct WriteOptions {
  mode_t mode = 0666;                // of a new file, narrowed by the umask
  std::optional<mode_t> exact_mode;  // set past the umask: the permissions of a replaced file
  bool sync = false;                 // the bytes, and any rename, reach the disk before success
};

// Writes all of `bytes`, resuming after a short write or a signal; errors name `path`.
std::expected<void, FileError> write_all(int fd, std::string_view bytes,
                                         const std::filesystem::path& path);

// Creates `path` with `bytes` only if nothing exists there yet (errc::file_exists under the
// operation "create" when something does). A failure after that removes the partial file.
std::expected<void, FileError> create_exclusively(const std::filesystem::path& path,
                                                  std::string_view bytes,
                                                  const WriteOptions& options);

// Truncates and writes a file that exists, without creating or replacing it: for a device or
// a pipe, which a rename would replace by a plain file.
std::expected<void, FileError> write_in_place(const std::filesystem::path& path,
                                              std::string_view bytes);

// The one link policy of replacing writes: a symbolic link keeps pointing at the file it
// names, which is the one replaced; a dangling link is replaced itself.
std::filesystem::path follow_link(const std::filesystem::path& path);

// Whether `name` is one that TemporaryFile gives: ".{name}.tmp-XXXXXX" (letters and digits).
bool is_temporary_name(std::string_view name);

// A complete file under a hidden temporary name in the folder of the file it is to become,
// removed on destruction unless it has taken a name.
class TemporaryFile {
 public:
  // The name is the target's with a leading dot, so a file manager hides one that a crash left
  // behind; a name near the length limit is cut so that the temporary one still fits. Errors
  // name `target`.
  static std::expected<TemporaryFile, FileError> create_beside(const std::filesystem::path& target,
                                                               std::string_view bytes,
                                                               const WriteOptions& options);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  ~TemporaryFile();

  // Renames the file over `target`, whatever is there.
  std::expected<void, FileError> replace(const std::filesystem::path& target);
  // Gives the file the name `path`, in its own folder, only if nothing at all exists there yet;
  // errc::file_exists when something does, and the file then stays, ready for another name.
  std::expected<void, FileError> place_new(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }

 private:
  TemporaryFile(std::filesystem::path path, bool sync) : path_(std::move(path)), sync_(sync) {}
  void placed(const std::filesystem::path& at);

  std::filesystem::path path_;  // empty once placed or moved from
  bool sync_;
};

// New contents for `path` staged beside the file they will replace: the link is followed, and
// the permissions of a file already there are kept (a new one gets `new_mode`).
struct Replacement {
  TemporaryFile temp;
  std::filesystem::path target;  // what temp.replace() is to be given
};
std::expected<Replacement, FileError> stage_replacement(const std::filesystem::path& path,
                                                        std::string_view bytes, mode_t new_mode,
                                                        bool sync);

// The whole file. The error is the operating system's alone.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace pictavo
