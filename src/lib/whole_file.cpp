/*
 * Writes whole files so that a replaced file changes in a single rename. stage_replacement()
 * resolves the target and its permissions, then TemporaryFile::create_beside() writes, optionally
 * syncs, and closes a hidden file in the same folder; replace() or place_new() finally gives it
 * its name. Until then the TemporaryFile owns the file on disk, and its destructor removes it.
 * create_named() is the shared exclusive create, and failures of the writing functions travel up
 * as a FileError naming the step and the file.
 */
#include "lib/whole_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "lib/system_calls.h"

namespace pictavo {
namespace {

namespace fs = std::filesystem;

// Reads errno, so it must run before any other call that could overwrite it.
std::error_code last_error() { return {errno, std::generic_category()}; }

// The default `code` is evaluated anew at each call, which is how a plain fail() picks up the
// errno of the call that just failed. `operation` is stored as a view, so pass a string literal.
std::unexpected<FileError> fail(std::string_view operation, const fs::path& path,
                                std::error_code code = last_error()) {
  return std::unexpected(FileError{operation, path, code});
}

// The system would read such a path only up to the NUL, which names another file.
bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

// A bare name such as "notes.txt" has no parent, and an empty path cannot be opened as a folder,
// hence ".".
fs::path folder_of(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// Checked: NFS and quotas may report a failed write only here.
std::expected<void, FileError> close_checked(UniqueFd& fd, const fs::path& named) {
  // The descriptor is released first so that the destructor does not close it again. On Linux a
  // failed close has still freed the number, which another thread may already have been given.
  if (system_calls().close(fd.release()) != 0) return fail("close", named);
  return {};
}

// Makes a rename in the folder durable. The rename has happened whatever this answers, so a
// failure here is no failure of the write.
void sync_folder(const fs::path& folder) {
  UniqueFd fd(system_calls().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (fd) system_calls().fsync(fd.get());
}

// The exclusive create behind both create_exclusively() and temporary files; errors name
// `named`, the file the caller is making.
std::expected<void, FileError> create_named(const fs::path& path, std::string_view bytes,
                                            const WriteOptions& options, const fs::path& named) {
  if (has_nul(path)) {
    return fail("create", named, std::make_error_code(std::errc::invalid_argument));
  }
  UniqueFd fd(
      system_calls().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode));
  if (!fd) return fail("create", named);
  // The steps are gathered in one lambda so that any failure among them meets the single cleanup
  // below. Sync comes after the last write and before the close, so with `sync` set the contents
  // are on the disk before a caller can rename the file into place.
  auto filled = [&]() -> std::expected<void, FileError> {
    if (options.exact_mode && system_calls().fchmod(fd.get(), *options.exact_mode) != 0) {
      return fail("set the permissions of", named);
    }
    if (auto written = write_all(fd.get(), bytes, named); !written) return written;
    if (options.sync && system_calls().fsync(fd.get()) != 0) return fail("sync", named);
    return close_checked(fd, named);
  }();
  // O_EXCL made the file ours: nobody else's is removed.
  if (!filled) system_calls().unlink(path.c_str());
  return filled;
}

constexpr std::size_t kNameMax = 255;
constexpr std::string_view kTempTail = ".tmp-";
constexpr std::size_t kRandomLetters = 6;
constexpr int kTempAttempts = 100;
constexpr std::string_view kLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool is_letter(char c) { return kLetters.find(c) != std::string_view::npos; }

// ".{name}.tmp-" for `target`, its name cut at a character boundary when the whole would not
// fit the length limit.
std::string temporary_stem(const fs::path& target) {
  std::string stem = target.filename().string();
  // 255 - 1 - 5 - 6 leaves 243 bytes for the original name; the leading dot, the tail and the
  // random letters take the rest.
  const std::size_t room = kNameMax - 1 - kTempTail.size() - kRandomLetters;
  if (stem.size() > room) {
    // Steps back while the first dropped byte is a continuation byte. If a three-byte character
    // fills bytes 242 to 244, the cut moves from 243 to 242 and the whole character goes.
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return fmt::format(".{}{}", stem, kTempTail);
}

std::expected<std::string, FileError> random_letters(const fs::path& target) {
  std::array<unsigned char, kRandomLetters> random{};
  std::size_t filled = 0;
  while (filled < random.size()) {
    const ssize_t got = system_calls().getrandom(random.data() + filled, random.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("pick a temporary name for", target);
    }
    filled += static_cast<std::size_t>(got);
  }
  std::string letters;
  // There are 62 letters, so byte 200 gives index 14, "O". The choice need not be unique: the
  // exclusive create refuses a taken name and create_beside() draws again.
  for (unsigned char byte : random) letters += kLetters[byte % kLetters.size()];
  return letters;
}

}  // namespace

std::string FileError::line() const {
  return fmt::format("{} {}: {}", operation, path.string(), code.message());
}

std::expected<void, FileError> write_all(int fd, std::string_view bytes, const fs::path& path) {
  // If 4 of 10 bytes are accepted, the next round offers the remaining 6. Empty input succeeds
  // without a system call.
  while (!bytes.empty()) {
    const ssize_t written = system_calls().write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail("write", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, FileError> create_exclusively(const fs::path& path, std::string_view bytes,
                                                  const WriteOptions& options) {
  return create_named(path, bytes, options, path);
}

std::expected<void, FileError> write_in_place(const fs::path& path, std::string_view bytes) {
  // Without O_CREAT a missing file is an error. For a regular file the old contents are gone as
  // soon as the open succeeds, so a later failure leaves it incomplete.
  UniqueFd fd(system_calls().open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0));
  if (!fd) return fail("open", path);
  if (auto written = write_all(fd.get(), bytes, path); !written) return written;
  return close_checked(fd, path);
}

fs::path follow_link(const fs::path& path) {
  // The error-code overloads do not throw on a filesystem error: if the path cannot be examined,
  // or canonical() finds no file at the end of the chain, the path comes back as given.
  std::error_code error;
  if (!fs::is_symlink(path, error)) return path;
  fs::path resolved = fs::canonical(path, error);
  return error ? path : resolved;
}

bool is_temporary_name(std::string_view name) {
  // The shortest match is 13 bytes, such as ".a.tmp-AbC123": a dot, one byte of name, the tail and
  // six letters.
  if (name.size() < 2 + kTempTail.size() + kRandomLetters || name[0] != '.') return false;
  const std::string_view tail = name.substr(name.size() - kRandomLetters - kTempTail.size());
  return tail.starts_with(kTempTail) &&
         std::ranges::all_of(tail.substr(kTempTail.size()), is_letter);
}

std::expected<TemporaryFile, FileError> TemporaryFile::create_beside(const fs::path& target,
                                                                     std::string_view bytes,
                                                                     const WriteOptions& options) {
  if (has_nul(target)) {
    return fail("create", target, std::make_error_code(std::errc::invalid_argument));
  }
  const fs::path folder = folder_of(target);
  const std::string stem = temporary_stem(target);
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    auto letters = random_letters(target);
    if (!letters) return std::unexpected(std::move(letters.error()));
    fs::path candidate = folder / (stem + *letters);
    auto created = create_named(candidate, bytes, options, target);
    if (created) return TemporaryFile(std::move(candidate), options.sync);
    // Only a taken name is worth another draw. Other errors, such as a full disk or a folder
    // without write permission, would not be cured by new letters and are returned at once.
    if (created.error().operation != "create" || created.error().code != std::errc::file_exists) {
      return std::unexpected(std::move(created.error()));
    }
  }
  return fail("create", target, std::make_error_code(std::errc::file_exists));
}

// The source's path is emptied explicitly, since a moved-from path has no guaranteed value and the
// source's destructor would otherwise delete the file this object now owns.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), sync_(other.sync_) {}

TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) system_calls().unlink(path_.c_str());
}

// Call only after the file has its final name. Clearing the path disarms the destructor, and the
// folder sync makes the new name durable as well as the bytes.
void TemporaryFile::placed(const fs::path& at) {
  path_.clear();
  if (sync_) sync_folder(folder_of(at));
}

std::expected<void, FileError> TemporaryFile::replace(const fs::path& target) {
  if (has_nul(target)) {
    return fail("rename to", target, std::make_error_code(std::errc::invalid_argument));
  }
  // Rename swaps the name in one step, so a reader opening `target` finds either the old file or
  // the complete new one. It works only within one filesystem, which staging in the target's
  // folder provides for. On failure `path_` is kept, so the destructor still cleans up.
  if (system_calls().rename(path_.c_str(), target.c_str()) != 0) return fail("rename to", target);
  placed(target);
  return {};
}

std::expected<void, FileError> TemporaryFile::place_new(const fs::path& path) {
  if (has_nul(path)) {
    return fail("rename to", path, std::make_error_code(std::errc::invalid_argument));
  }
  // The kernel tests for an existing name and renames in one operation; a separate check
  // beforehand would leave a gap in which another process could take the name.
  if (system_calls().renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) !=
      0) {
    // These three codes mean that the flag or the call is not supported, and lead on to the link.
    // Any other, file_exists included, is the answer itself.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail("rename to", path);
    // Filesystems without that rename (NFS) still refuse to link onto a taken name.
    if (system_calls().link(path_.c_str(), path.c_str()) != 0) return fail("link to", path);
    // After the link both names lead to the same file, so dropping the temporary one leaves the
    // contents under `path`.
    system_calls().unlink(path_.c_str());
  }
  placed(path);
  return {};
}

std::expected<Replacement, FileError> stage_replacement(const fs::path& path,
                                                        std::string_view bytes, mode_t new_mode,
                                                        bool sync) {
  // Checked before the link is followed: a link named by the part before the NUL is not ours.
  if (has_nul(path)) return fail("create", path, std::make_error_code(std::errc::invalid_argument));
  // Resolved before staging, so the temporary file lands in the folder of the real file and not in
  // that of the link.
  fs::path target = follow_link(path);
  WriteOptions options{.mode = new_mode, .exact_mode = std::nullopt, .sync = sync};
  struct stat existing {};
  // A missing target, or one that is not a regular file, leaves `exact_mode` unset, and the new
  // file gets `new_mode` less the umask.
  if (system_calls().stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    // Strips the file type and keeps the permission bits with setuid, setgid and sticky: 0100664
    // becomes 0664, which fchmod then sets even under a umask of 022.
    options.exact_mode = existing.st_mode & 07777;
  }
  auto temp = TemporaryFile::create_beside(target, bytes, options);
  if (!temp) return std::unexpected(std::move(temp.error()));
  return Replacement{std::move(*temp), std::move(target)};
}

std::expected<std::string, std::error_code> read_whole_file(const fs::path& path) {
  UniqueFd fd(system_calls().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (!fd) return std::unexpected(last_error());
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    // Reads up to 64 KiB at a time until read answers 0, without relying on a reported size. A
    // folder can be opened this way, but the read then fails and its error is returned.
    const ssize_t got = system_calls().read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace pictavo
