#pragma once
// Header-only, for the program and the web-process extension alike.
//
// Loading a large shared library reads its symbol and relocation tables and runs its
// constructors: tens of MB of file pages that stay mapped, and counted against the process,
// long after the loader is done with them. Dropping a read-only private mapping's pages only
// unmaps them (they stay in the page cache, and come back on the next touch); a mapping the
// process has written to (relocated data) keeps its pages, which are its own copies.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/unique_fd.h"

namespace pictavo {

namespace loader_pages_detail {

inline std::string read_all(const char* path) {
  std::string text;
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return text;
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

inline std::uint64_t hex(std::string_view text) {
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return value;
}

// "Name:   123 kB" → 123.
inline std::uint64_t field_kb(std::string_view line) {
  auto digits = line.find_first_of("0123456789");
  std::uint64_t value = 0;
  if (digits != std::string_view::npos) {
    std::from_chars(line.data() + digits, line.data() + line.size(), value);
  }
  return value;
}

}  // namespace loader_pages_detail

// A mapping as the first line of its entry in /proc/<pid>/maps or smaps gives it:
// "start-end perms offset dev inode   path".
struct MapsEntry {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string_view perms;
  std::string_view path;  // from the first '/' after the addresses; empty for anonymous memory
};

// The mapping a line names; nothing for any other line (an smaps field, "Rss:  4 kB").
inline std::optional<MapsEntry> maps_entry(std::string_view line) {
  const auto dash = line.find('-');
  const auto space = line.find(' ');
  if (dash == std::string_view::npos || dash == 0 || space == std::string_view::npos ||
      space < dash || line.find(':') < dash) {
    return std::nullopt;
  }
  MapsEntry entry;
  entry.start = loader_pages_detail::hex(line.substr(0, dash));
  entry.end = loader_pages_detail::hex(line.substr(dash + 1, space - dash - 1));
  entry.perms = line.substr(space + 1, 4);
  const auto slash = line.find('/', space);
  if (slash != std::string_view::npos) entry.path = line.substr(slash);
  return entry;
}

namespace loader_pages_detail {

struct Mapping {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool read_only_private = false;
  std::string_view path;
  std::uint64_t rss_kb = 0;
  std::uint64_t anonymous_kb = 0;
};

}  // namespace loader_pages_detail

// Unmaps the resident pages of this process's read-only, private file mappings that it never
// wrote to and whose path `wanted` picks. Answers the kB unmapped.
template <typename Wanted>
std::uint64_t release_loader_pages(Wanted&& wanted) {
  using namespace loader_pages_detail;
  const std::string smaps = read_all("/proc/self/smaps");
  std::uint64_t released = 0;
  Mapping mapping;
  auto finish = [&] {
    if (mapping.read_only_private && mapping.rss_kb > 0 && mapping.anonymous_kb == 0 &&
        !mapping.path.empty() && mapping.path.front() == '/' && wanted(mapping.path)) {
      if (::madvise(reinterpret_cast<void*>(mapping.start), mapping.end - mapping.start,
                    MADV_DONTNEED) == 0) {
        released += mapping.rss_kb;
      }
    }
    mapping = {};
  };
  std::size_t at = 0;
  while (at < smaps.size()) {
    std::size_t eol = smaps.find('\n', at);
    if (eol == std::string::npos) eol = smaps.size();
    std::string_view line(smaps.data() + at, eol - at);
    at = eol + 1;
    if (line.starts_with("Rss:")) {
      mapping.rss_kb = field_kb(line);
    } else if (line.starts_with("Anonymous:")) {
      mapping.anonymous_kb = field_kb(line);
    } else if (line.starts_with("VmFlags:")) {
      finish();
    } else if (auto entry = maps_entry(line)) {
      mapping.start = entry->start;
      mapping.end = entry->end;
      const std::string_view perms = entry->perms;
      mapping.read_only_private = perms.size() == 4 && perms[1] == '-' && perms[3] == 'p';
      mapping.path = entry->path;
    }
  }
  return released;
}

// The GL driver Mesa loads for the EGL display WebKit sets up in every process: with
// rendering in software it is initialised once and never drawn with, and libLLVM alone leaves
// over 30 MB of its tables mapped.
inline bool is_gl_driver(std::string_view path) {
  return path.find("/libLLVM") != std::string_view::npos ||
         path.find("/dri/") != std::string_view::npos ||
         path.find("/libgallium") != std::string_view::npos ||
         path.find("/libz3.") != std::string_view::npos;
}

}  // namespace pictavo
