#include "platform/pixel_memory.h"

#include <new>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#define PICTAVO_MAPPED_PIXELS 1
#include <sys/mman.h>
#include <unistd.h>

#include "lib/populate_pages.h"
#endif

namespace pictavo {

#ifdef PICTAVO_MAPPED_PIXELS
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t page_rounded(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

void* allocate_pixel_memory(std::size_t bytes) {
  if (bytes < kLargePixelBuffer) return ::operator new(bytes);
  const std::size_t length = page_rounded(bytes);
  // mapped a huge page longer, so that the buffer can start on a huge page's boundary
  void* mapped =
      mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto* start = static_cast<std::uint8_t*>(mapped);
  auto* aligned = reinterpret_cast<std::uint8_t*>(
      (reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1));
  if (aligned > start) munmap(start, static_cast<std::size_t>(aligned - start));
  const std::size_t tail = static_cast<std::size_t>(start + length + kHugePage - aligned) - length;
  if (tail > 0) munmap(aligned + length, tail);
  // Every such buffer is written whole at once: its pages are taken now, in the kind that
  // has cost less here.
  populate_pages(aligned, length);
  return aligned;
}

void free_pixel_memory(void* memory, std::size_t bytes) noexcept {
  if (memory == nullptr) return;
  if (bytes < kLargePixelBuffer) {
    ::operator delete(memory);
    return;
  }
  munmap(memory, page_rounded(bytes));
}

#else

// Sanitizer builds keep the heap, whose guards around each block find overruns.
void* allocate_pixel_memory(std::size_t bytes) { return ::operator new(bytes); }
void free_pixel_memory(void* memory, std::size_t) noexcept { ::operator delete(memory); }

#endif

}  // namespace pictavo
