#include "platform/free_memory.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace pictavo {
namespace {

std::atomic<std::uint64_t> latest_request{0};
std::atomic<std::uint64_t> releases{0};

struct Hooks {
  std::mutex mutex;
  std::vector<FreeMemoryHook*> live;
};

Hooks& hooks() {
  static Hooks instance;
  return instance;
}

// What a release does before trimming the heap.
void run_free_memory_hooks() {
  // Held while they run: a hook is not destroyed halfway through its own release.
  std::lock_guard lock(hooks().mutex);
  for (const FreeMemoryHook* hook : hooks().live) hook->release();
}

}  // namespace

FreeMemoryHook::FreeMemoryHook(std::function<void()> release) : release_(std::move(release)) {
  std::lock_guard lock(hooks().mutex);
  hooks().live.push_back(this);
}

FreeMemoryHook::~FreeMemoryHook() {
  std::lock_guard lock(hooks().mutex);
  std::erase(hooks().live, this);
}

void release_free_memory_soon(MainLoop& loop, std::chrono::milliseconds quiet) {
  const std::uint64_t request = ++latest_request;
  loop.post_after(quiet, [request] {
    if (latest_request.load() != request) return;  // a later request waits on
    run_free_memory_hooks();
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
