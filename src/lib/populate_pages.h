#pragma once
// Header-only, for the program and the web-process extension alike.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

// What fresh memory cost lately, in nanoseconds a byte, in plain pages [0] and with huge
// pages asked for [1]; 0 until measured. It differs tenfold between machines, and not always
// the same way: a fresh 33 MB buffer took 124 ms in 4 KB pages and 11–19 ms in huge pages on
// one virtual machine, 13 ms and 2–63 ms on another, whose kernel compacts memory for each
// huge page it is asked for.
inline std::atomic<double> fresh_cost[2] = {0.0, 0.0};
inline std::atomic<unsigned> choices{0};

// Below this a measurement says little.
inline constexpr std::size_t kMeasured = std::size_t{4} << 20;

// Huge pages until plain ones have proved cheaper; the kind not chosen is tried again every
// sixteenth time, as what memory the kernel has at hand changes.
inline bool huge_pages_wanted() {
  const unsigned choice = choices.fetch_add(1, std::memory_order_relaxed);
  const double plain = fresh_cost[0].load(std::memory_order_relaxed);
  const double huge = fresh_cost[1].load(std::memory_order_relaxed);
  if (huge == 0) return true;
  if (plain == 0) return false;
  const bool huge_cheaper = huge <= plain;
  return choice % 16 == 15 ? !huge_cheaper : huge_cheaper;
}

inline long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

}  // namespace populate_detail

// Huge pages where they have been the cheaper kind here, for a buffer written later in an
// order of its own (a compressor's output). A hint: a refusal costs nothing.
inline void prefer_huge_pages(void* data, std::size_t size) {
  auto [first, length] = populate_detail::whole_pages(data, size);
  if (first != nullptr && populate_detail::huge_pages_wanted()) {
    ::madvise(first, length, MADV_HUGEPAGE);
  }
}

// Fresh memory is taken page by page as it is first written: for a 4K frame's 8100 pages the
// faults cost more than the copy itself. All pages are taken in one call, in huge pages where
// they have been the cheaper kind, and what that cost is noted for the next choice. Hints
// both: the contents stay as they are, and a refusal costs nothing.
inline void populate_pages(void* data, std::size_t size) {
  using namespace populate_detail;
  auto [first, length] = whole_pages(data, size);
  if (first == nullptr) return;
  const bool huge = huge_pages_wanted();
  if (huge) ::madvise(first, length, MADV_HUGEPAGE);
  const long faults = minor_faults();
  const auto started = std::chrono::steady_clock::now();
  ::madvise(first, length, MADV_POPULATE_WRITE);
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - started;
  // Memory taken before (populated twice, or touched meanwhile) tells nothing of fresh pages.
  if (length >= kMeasured && minor_faults() > faults) {
    fresh_cost[huge ? 1 : 0].store(took.count() / static_cast<double>(length),
                                   std::memory_order_relaxed);
  }
}

}  // namespace pictavo
