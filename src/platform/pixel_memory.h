#pragma once
// Memory for whole images. Fresh memory costs more than what is written into it: the first
// touch of each 4 KiB page is a fault, and on a virtual machine a 3840×2160 image's 8100
// faults took about 120 ms, against 3 ms for copying its bytes. Large pixel buffers are
// mapped on their own, their pages taken at once in the kind that has cost less on this
// machine (see populate_pages), and go back to the system as soon as they are freed.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pictavo {

// Below this, the C library's heap serves pixel buffers as it serves everything else.
inline constexpr std::size_t kLargePixelBuffer = std::size_t{4} << 20;

// Throws std::bad_alloc as operator new does.
void* allocate_pixel_memory(std::size_t bytes);
void free_pixel_memory(void* memory, std::size_t bytes) noexcept;

template <class T>
struct PixelAllocator {
  using value_type = T;
  PixelAllocator() = default;
  template <class U>
  PixelAllocator(const PixelAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(allocate_pixel_memory(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { free_pixel_memory(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const PixelAllocator<U>&) const noexcept {
    return true;
  }
};

using PixelBytes = std::vector<std::uint8_t, PixelAllocator<std::uint8_t>>;

}  // namespace pictavo
