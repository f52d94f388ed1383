#pragma once
// Memory the C library keeps after it is freed. glibc returns a freed block to the system only
// when it ends its heap; what a capture, a closed window or a page's start leave in the middle
// stays counted against the program until it is reused. Given back once the program is quiet.
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/main_loop.h"

namespace pictavo {

// Long enough for the work that follows a capture (encoding, the toast) to be over.
inline constexpr std::chrono::milliseconds kFreeMemoryQuiet{2000};

// Hands the free memory back once `quiet` has passed on `loop` with no further call: a run
// of calls (a session ending, its windows closing) gives it back once. Any thread.
void release_free_memory_soon(MainLoop& loop, std::chrono::milliseconds quiet = kFreeMemoryQuiet);

// How many times the memory has been given back so far.
std::uint64_t free_memory_releases();

// Memory a backend keeps for reuse and builds again on its next use, given back with the
// heap's (before it: what the backend frees then is trimmed too). `release` runs on the
// loop's thread for as long as the hook lives.
class FreeMemoryHook {
 public:
  explicit FreeMemoryHook(std::function<void()> release);
  ~FreeMemoryHook();
  FreeMemoryHook(const FreeMemoryHook&) = delete;
  FreeMemoryHook& operator=(const FreeMemoryHook&) = delete;

  void release() const { release_(); }

 private:
  std::function<void()> release_;
};

}  // namespace pictavo
