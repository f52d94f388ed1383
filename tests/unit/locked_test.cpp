/*
 * Checks a value guarded by a mutex that is poisoned when an exception unwinds a scope holding its
 * guard. From then on lock() gives every caller an empty result instead of a guard. The tests
 * cover which exits poison and which do not, how the duty to unlock follows a moved guard, and
 * that guards in different threads exclude each other.
 */
#include "lib/locked.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pictavo {
namespace {

// A type of its own, so that EXPECT_THROW cannot be satisfied by some other exception.
struct Boom : std::runtime_error {
  Boom() : std::runtime_error("boom") {}
};

TEST(LockedTest, GuardUnwoundByExceptionPoisonsForEveryLaterUser) {
  Locked<int> lock(1);
  // The guard lives inside the block, so the throw destroys it during unwinding, and that is the
  // moment the lock is poisoned.
  EXPECT_THROW(
      {
        auto guard = lock.lock();
        ASSERT_TRUE(guard.has_value());
        **guard = 2;
        throw Boom();
      },
      Boom);

  EXPECT_TRUE(lock.poisoned());
  EXPECT_FALSE(lock.lock().has_value());
  EXPECT_FALSE(lock.lock().has_value()) << "nothing repairs the lock";
  // The poison belongs to the lock and not to the thread that caused it. Joining first makes the
  // result ready to read.
  bool seen_from_other_thread = true;
  std::thread([&] { seen_from_other_thread = !lock.lock().has_value(); }).join();
  EXPECT_TRUE(seen_from_other_thread);
}

// Ways of leaving a guard's scope that must not poison.
TEST(LockedTest, OrderlyReleaseKeepsTheLockUsable) {
  struct Case {
    const char* name;
    void (*use)(Locked<std::string>&);
  };
  // Each case appends "a" exactly once, so the final comparison also proves that the guarded value
  // was reached.
  const Case cases[] = {
      {"plain scope exit",
       [](Locked<std::string>& l) {
         auto g = l.lock();
         **g += "a";
       }},
      {"exception thrown and caught inside the scope",
       [](Locked<std::string>& l) {
         auto g = l.lock();
         try {
           throw Boom();
         } catch (const Boom&) {
           **g += "a";
         }
       }},
      {"guard taken and released while another exception unwinds",
       [](Locked<std::string>& l) {
         // Its destructor runs while Boom is in flight, so an exception is pending both when the
         // guard is taken and when it is released. Merely asking whether one is pending would
         // poison here; what counts is one that began while the guard was held.
         struct UsesLockWhileUnwinding {
           Locked<std::string>& lock;
           ~UsesLockWhileUnwinding() {
             auto g = lock.lock();
             if (g) **g += "a";
           }
         };
         try {
           UsesLockWhileUnwinding user{l};
           throw Boom();
         } catch (const Boom&) {
         }
       }},
      {"moved-from guard destroyed by unwinding",
       [](Locked<std::string>& l) {
         // Declared outside the try block, so it outlives the unwinding. What the throw destroys
         // is `g`, which no longer owns the lock.
         std::optional<Locked<std::string>::Guard> kept;
         try {
           auto g = l.lock();
           kept.emplace(std::move(*g));
           throw Boom();
         } catch (const Boom&) {
         }
         **kept += "a";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Locked<std::string> lock;
    c.use(lock);
    EXPECT_FALSE(lock.poisoned());
    auto guard = lock.lock();
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ(**guard, "a");
  }
}

TEST(LockedTest, MovedGuardIsTheOnlyOwner) {
  Locked<int> lock(0);
  {
    auto first = lock.lock();
    ASSERT_TRUE(first.has_value());
    // `first` still has a value after the move, but its guard is empty and must neither unlock nor
    // poison when it is destroyed.
    Locked<int>::Guard second(std::move(*first));
    *second = 5;
    // Unwinding the new owner poisons, even though the old guard was left behind cleanly.
    EXPECT_THROW(
        {
          Locked<int>::Guard third(std::move(second));
          throw Boom();
        },
        Boom);
  }
  EXPECT_TRUE(lock.poisoned());

  // The mutex was unlocked exactly once: another thread can take it and sees the poison.
  bool poisoned_elsewhere = false;
  std::thread([&] { poisoned_elsewhere = !lock.lock().has_value(); }).join();
  EXPECT_TRUE(poisoned_elsewhere);
}

TEST(LockedTest, GuardsExcludeEachOther) {
  Locked<long> counter(0);
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // The guard lasts for the whole iteration and so covers both the read and the write. The
        // yield between them invites other threads in, which would lose updates without exclusion;
        // with it the count reaches 8 x 2000 = 16000.
        auto g = counter.lock();
        const long seen = **g;
        std::this_thread::yield();
        **g = seen + 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(**counter.lock(), long{kThreads} * kRounds);
}

}  // namespace
}  // namespace pictavo
