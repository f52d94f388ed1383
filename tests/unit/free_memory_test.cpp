// Free memory goes back once the program has been quiet: a run of requests gives it back
// once, after the last of them, with what the backends' hooks hold.
#include "platform/free_memory.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"

namespace pictavo {
namespace {

using namespace std::chrono_literals;

TEST(FreeMemoryTest, ARunOfRequestsReleasesOnceAfterTheLast) {
  FakeMainLoop loop;
  const std::uint64_t before = free_memory_releases();
  release_free_memory_soon(loop, 100ms);
  loop.advance(60ms);
  release_free_memory_soon(loop, 100ms);  // the first one's time passes: it must wait on
  loop.advance(60ms);
  EXPECT_EQ(free_memory_releases(), before);
  loop.advance(40ms);
  EXPECT_EQ(free_memory_releases(), before + 1);

  release_free_memory_soon(loop, 100ms);  // a later request releases again
  loop.advance(100ms);
  EXPECT_EQ(free_memory_releases(), before + 2);
  EXPECT_EQ(loop.pending_timers(), 0u);
}

TEST(FreeMemoryTest, HooksRunWithEachReleaseWhileTheyLive) {
  FakeMainLoop loop;
  int kept = 0;
  int gone = 0;
  FreeMemoryHook keep([&kept] { ++kept; });
  {
    FreeMemoryHook short_lived([&gone] { ++gone; });
    release_free_memory_soon(loop, 10ms);
    EXPECT_EQ(kept, 0);  // not before the release
    loop.advance(10ms);
    EXPECT_EQ(gone, 1);
  }
  release_free_memory_soon(loop, 10ms);
  loop.advance(10ms);
  EXPECT_EQ(kept, 2);
  EXPECT_EQ(gone, 1);
}

}  // namespace
}  // namespace pictavo
