#pragma once
// Header-only, for the program and the web-process extension alike.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace pictavo {

// Fresh memory is taken page by page as it is first written: for a 4K frame's 8100 pages the
// faults cost more than the copy itself. Huge pages where the kernel has them, and all pages
// taken in one call. Both are hints: the contents stay as they are, and a refusal costs nothing.
inline void populate_pages(void* data, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end <= start) return;
  void* first = reinterpret_cast<void*>(start);
  ::madvise(first, end - start, MADV_HUGEPAGE);
  ::madvise(first, end - start, MADV_POPULATE_WRITE);
}

}  // namespace pictavo
