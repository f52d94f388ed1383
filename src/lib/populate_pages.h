#pragma once
// Header-only, for the program and the web-process extension alike.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace pictavo {

namespace populate_detail {

// The whole pages inside [data, data + size), or a null range.
inline std::pair<void*, std::size_t> whole_pages(void* data, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end <= start) return {nullptr, 0};
  return {reinterpret_cast<void*>(start), end - start};
}

}  // namespace populate_detail

// Huge pages where the kernel has them, for a buffer written later in an order of its own (a
// compressor's output): a 2 MB page is one fault where 4 KB pages are 512. A hint: a refusal
// costs nothing.
inline void prefer_huge_pages(void* data, std::size_t size) {
  auto [first, length] = populate_detail::whole_pages(data, size);
  if (first != nullptr) ::madvise(first, length, MADV_HUGEPAGE);
}

// Fresh memory is taken page by page as it is first written: for a 4K frame's 8100 pages the
// faults cost more than the copy itself. Huge pages where the kernel has them, and all pages
// taken in one call. Both are hints: the contents stay as they are, and a refusal costs nothing.
inline void populate_pages(void* data, std::size_t size) {
  auto [first, length] = populate_detail::whole_pages(data, size);
  if (first == nullptr) return;
  ::madvise(first, length, MADV_HUGEPAGE);
  ::madvise(first, length, MADV_POPULATE_WRITE);
}

}  // namespace pictavo
