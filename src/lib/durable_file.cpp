#include "lib/durable_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

namespace pictavo {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::generic_category()}; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Checked: NFS and quotas may report a failed write only here.
  std::error_code close() {
    if (::close(std::exchange(fd_, -1)) != 0) return last_error();
    return {};
  }

 private:
  int fd_;
};

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::error_code write_sync_close(Fd& fd, std::string_view bytes) {
  if (auto error = write_all(fd.get(), bytes)) return error;
  if (::fsync(fd.get()) != 0) return last_error();
  return fd.close();
}

// A symbolic link keeps pointing at the file it names: that file is the one replaced.
fs::path resolve_target(const fs::path& target) {
  std::error_code error;
  if (!fs::is_symlink(target, error)) return target;
  fs::path resolved = fs::canonical(target, error);
  return error ? target : resolved;
}

fs::path folder_of(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// The system would read such a path only up to the NUL, which names another file.
bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

// Makes a rename in the folder durable. The rename has happened whatever this answers, so a
// failure here is no failure of the write.
void sync_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

constexpr mode_t kStoreMode = 0600;    // the program's own stores
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask, as for any new file
constexpr std::size_t kNameMax = 255;
constexpr std::string_view kTempTail = ".tmp-";
constexpr int kRandomLetters = 6;
constexpr int kTempAttempts = 100;

struct TempFile {
  fs::path path;
  int fd;
};

// ".{name}.tmp-XXXXXX" beside `target`, created exclusively. A name near the length limit is
// cut, at a character boundary, so that the temporary name still fits beside it.
std::expected<TempFile, std::error_code> create_temp(const fs::path& target, mode_t mode) {
  if (has_nul(target)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::string stem = target.filename().string();
  const std::size_t room = kNameMax - 1 - kTempTail.size() - kRandomLetters;
  if (stem.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string name = fmt::format(".{}{}", stem, kTempTail);
    for (int i = 0; i < kRandomLetters; ++i) name += kLetters[pick(random)];
    fs::path temp = folder_of(target) / name;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return TempFile{std::move(temp), fd};
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace

namespace {

bool is_temp_name(std::string_view name) {
  if (name.size() < 2 + kTempTail.size() + kRandomLetters || name[0] != '.') return false;
  const std::string_view tail = name.substr(name.size() - kRandomLetters - kTempTail.size());
  if (!tail.starts_with(kTempTail)) return false;
  return std::ranges::all_of(tail.substr(kTempTail.size()), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

}  // namespace

std::size_t remove_interrupted_writes(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    if (!is_temp_name(entries->path().filename().string())) continue;
    std::error_code ignored;
    if (entries->symlink_status(ignored).type() != fs::file_type::regular) continue;
    if (fs::remove(entries->path(), ignored)) ++removed;
  }
  return removed;
}

std::expected<StagedFile, std::string> StagedFile::stage(const fs::path& target,
                                                         std::string_view bytes) {
  const fs::path real = resolve_target(target);
  auto fail = [&target](std::error_code error) {
    return std::unexpected(fmt::format("write {}: {}", target.string(), error.message()));
  };
  auto temp = create_temp(real, kStoreMode);
  if (!temp) return fail(temp.error());
  Fd fd(temp->fd);
  StagedFile staged(real, temp->path);  // from here on a failure removes the temporary file
  struct stat existing {};
  if (::stat(real.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
    return fail(last_error());
  }
  if (auto error = write_sync_close(fd, bytes)) return fail(error);
  return staged;
}

std::expected<StagedFile, std::error_code> StagedFile::stage_new(const fs::path& path,
                                                                 std::string_view bytes) {
  auto temp = create_temp(path, kNewFileMode);
  if (!temp) return std::unexpected(temp.error());
  Fd fd(temp->fd);
  StagedFile staged(path, temp->path);
  if (auto error = write_sync_close(fd, bytes)) return std::unexpected(error);
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::exchange(other.temp_, {})) {}

StagedFile::~StagedFile() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

std::expected<void, std::string> StagedFile::commit() {
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    return std::unexpected(fmt::format("replace {}: {}", target_.string(), last_error().message()));
  }
  temp_.clear();
  sync_folder(folder_of(target_));
  return {};
}

std::expected<void, std::error_code> StagedFile::commit_new(const fs::path& path) {
  if (has_nul(path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
      return std::unexpected(last_error());
    }
    // Filesystems without that rename (NFS) still refuse to link onto a taken name.
    if (::link(temp_.c_str(), path.c_str()) != 0) return std::unexpected(last_error());
    ::unlink(temp_.c_str());
  }
  temp_.clear();
  sync_folder(folder_of(path));
  return {};
}

std::expected<void, std::string> replace_file(const fs::path& target, std::string_view bytes) {
  auto staged = StagedFile::stage(target, bytes);
  if (!staged) return std::unexpected(staged.error());
  return staged->commit();
}

std::expected<void, std::error_code> create_file_exclusively(const fs::path& path,
                                                             std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(last_error());
  if (auto error = write_sync_close(fd, bytes)) {
    ::unlink(path.c_str());  // O_EXCL made it ours: nobody else's file is removed
    return std::unexpected(error);
  }
  return {};
}

std::expected<std::string, std::error_code> read_whole_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace pictavo
