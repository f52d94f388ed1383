#pragma once
// How images sit in POSIX shared memory between the program and the web-process extension:
// frozen frames, written by the program for the overlay pages, and annotated selections,
// written by the extension for the program. Header-only, because the extension links nothing
// of the program.
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "lib/unique_fd.h"  // header-only: the extension links nothing of the program

namespace pictavo::frame_shm {

inline constexpr char kMagic[8] = {'P', 'C', 'T', 'V', 'F', 'R', 'M', '1'};
// A page's image is told apart from a frame by its magic as well as its name.
inline constexpr char kPageImageMagic[8] = {'P', 'C', 'T', 'V', 'P', 'I', 'M', '1'};

// At offset 0 of every object; the pixels (RGBA, rows top to bottom) start at kPixelOffset.
struct Header {
  char magic[8];
  std::uint32_t width;
  std::uint32_t height;
};
inline constexpr std::size_t kPixelOffset = 64;
static_assert(sizeof(Header) <= kPixelOffset);

// Larger than any monitor; keeps width × height × 4 far from overflowing.
inline constexpr std::uint32_t kMaxSide = 1u << 16;

inline std::uint64_t pixel_bytes(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{width} * height * 4;
}

// Labels end up in a file name under /dev/shm: letters, digits, '-' and '_' only.
inline bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 64) return false;
  for (char c : label) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The object names of one user's process, "/pictavo-frame-{uid}-{pid}-": users never share a
// name, and an object left by a process that died can be told from a live one's.
inline constexpr std::string_view kNameStem = "pictavo-frame-";

inline std::string name_prefix(uid_t uid, pid_t pid) {
  return "/" + std::string(kNameStem) + std::to_string(uid) + "-" + std::to_string(pid) + "-";
}

// Owns a file descriptor from the moment it is opened (negative: none).
using Fd = UniqueFd;

// pread and pwrite rather than a mapping: an object cut short then never raises SIGBUS, and a
// full /dev/shm fails with ENOSPC.
// Fills `pieces` in turn from `offset` on, as one read would fill one buffer.
inline bool read_pieces(int fd, std::span<iovec> pieces, off_t offset) {
  std::size_t got = 0;
  for (;;) {
    // past the pieces filled whole (or empty), and into the one filled in part
    while (!pieces.empty() && got >= pieces.front().iov_len) {
      got -= pieces.front().iov_len;
      pieces = pieces.subspan(1);
    }
    if (pieces.empty()) return true;
    pieces.front().iov_base = static_cast<char*>(pieces.front().iov_base) + got;
    pieces.front().iov_len -= got;
    const ssize_t read = ::preadv(fd, pieces.data(), static_cast<int>(pieces.size()), offset);
    if (read < 0 && errno == EINTR) {
      got = 0;
      continue;
    }
    if (read <= 0) return false;
    offset += read;
    got = static_cast<std::size_t>(read);
  }
}

inline bool read_exactly(int fd, void* into, std::size_t size, off_t offset) {
  iovec piece{into, size};
  return read_pieces(fd, std::span(&piece, 1), offset);
}

inline bool write_exactly(int fd, const void* from, std::size_t size, off_t offset) {
  const auto* bytes = static_cast<const char*>(from);
  while (size > 0) {
    ssize_t put = ::pwrite(fd, bytes, size, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= static_cast<std::size_t>(put);
    offset += put;
  }
  return true;
}

// The header of a whole object with `magic`, written by this user only, or false.
inline bool read_header(int fd, const char (&magic)[8], Header& header) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return false;
  }
  if (!read_exactly(fd, &header, sizeof header, 0)) return false;
  if (std::memcmp(header.magic, magic, sizeof header.magic) != 0) return false;
  if (header.width == 0 || header.height == 0 || header.width > kMaxSide ||
      header.height > kMaxSide) {
    return false;
  }
  auto needed = kPixelOffset + pixel_bytes(header.width, header.height);
  return static_cast<std::uint64_t>(info.st_size) >= needed;
}

// The object in which the page of the overlay `label` leaves its annotated selection.
inline std::string page_image_name(std::string_view prefix, std::string_view label) {
  return std::string(prefix) + "page-" + std::string(label);
}

}  // namespace pictavo::frame_shm
