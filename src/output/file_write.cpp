#include "output/file_write.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <utility>

namespace pictavo {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask, as for any new file
constexpr int kTempAttempts = 100;

std::error_code last_error() { return {errno, std::generic_category()}; }

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closing can report a deferred write error (NFS, quota), so it is checked.
  std::expected<void, std::error_code> close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(last_error());
    return {};
  }

 private:
  int fd_;
};

// Removes the file on scope exit unless released: nothing half-written stays behind.
class RemoveUnlessKept {
 public:
  explicit RemoveUnlessKept(fs::path path) : path_(std::move(path)) {}
  RemoveUnlessKept(const RemoveUnlessKept&) = delete;
  RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
  ~RemoveUnlessKept() {
    if (!kept_) ::unlink(path_.c_str());
  }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

// One write call for the whole buffer; the loop only resumes after a short write or a signal.
std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::error_code> write_in_place(const fs::path& path,
                                                    std::span<const std::uint8_t> bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  return fd.close();
}

}  // namespace

std::expected<void, std::error_code> write_file_replacing(const fs::path& path,
                                                          std::span<const std::uint8_t> bytes) {
  if (has_nul(path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  fs::path target = path;
  std::optional<mode_t> keep_mode;
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    }
    if (!S_ISREG(existing.st_mode)) return write_in_place(path, bytes);
    keep_mode = existing.st_mode & 07777;
    std::error_code error;
    target = fs::canonical(path, error);  // through symbolic links to the file they name
    if (error) return std::unexpected(error);
  }
  // A dangling symbolic link fails stat and is replaced by the new file itself.

  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::random_device random;
  std::optional<fs::path> temp;
  int raw_fd = -1;
  for (int attempt = 0; attempt < kTempAttempts && !temp; ++attempt) {
    // A short fixed name: the target's own name may already be at the length limit.
    fs::path candidate = folder / fmt::format(".pictavo-{:08x}.tmp", random());
    raw_fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
    if (raw_fd >= 0) {
      temp = std::move(candidate);
    } else if (errno != EEXIST) {
      return std::unexpected(last_error());
    }
  }
  if (!temp) return std::unexpected(std::make_error_code(std::errc::file_exists));
  UniqueFd fd(raw_fd);
  RemoveUnlessKept guard(*temp);

  if (keep_mode && ::fchmod(fd.get(), *keep_mode) != 0) return std::unexpected(last_error());
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  // No fsync: a save must not wait for the disk, and rename keeps the old file until this one
  // is complete.
  if (auto closed = fd.close(); !closed) return closed;
  if (::rename(temp->c_str(), target.c_str()) != 0) return std::unexpected(last_error());
  guard.keep();
  return {};
}

}  // namespace pictavo
