#include "platform/free_memory.h"

#include <atomic>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace pictavo {
namespace {

std::atomic<std::uint64_t> latest_request{0};
std::atomic<std::uint64_t> releases{0};

}  // namespace

void release_free_memory_soon(MainLoop& loop, std::chrono::milliseconds quiet) {
  const std::uint64_t request = ++latest_request;
  loop.post_after(quiet, [request] {
    if (latest_request.load() != request) return;  // a later request waits on
#ifdef __GLIBC__
    // Every arena, and the free pages inside them as well as at their ends: a few
    // milliseconds for the program's heap.
    malloc_trim(0);
#endif
    ++releases;
  });
}

std::uint64_t free_memory_releases() { return releases.load(); }

}  // namespace pictavo
