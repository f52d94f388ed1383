// Timers of the GLib main loop: run on the main thread in due order, and never after the
// loop has ended.
#include "platform/linux/gtk_main_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace pictavo {
namespace {

using namespace std::chrono_literals;

TEST(GtkMainLoopTest, TimersRunOnTheMainThreadByDeadlineAndThoseLeftAtTheEndNeverRun) {
  GtkMainLoop loop;
  std::vector<int> order;
  bool on_main = true;
  auto outlived = std::make_shared<int>(0);  // held by the timer the exit leaves pending
  std::weak_ptr<int> watch = outlived;
  auto status = loop.run([&]() -> std::expected<void, std::string> {
    loop.post_after(1h, [&, held = std::move(outlived)] { order.push_back(99); });
    loop.post_after(60ms, [&] {
      order.push_back(2);
      on_main = on_main && loop.is_main_thread();
      loop.request_exit(5);
    });
    // Set from another thread, due first.
    std::thread([&] {
      loop.post_after(10ms, [&] {
        order.push_back(1);
        on_main = on_main && loop.is_main_thread();
      });
    }).join();
    return {};
  });
  EXPECT_EQ(status, 5);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(on_main);
  EXPECT_TRUE(watch.expired()) << "the pending timer's work was not dropped at the end";
  // After the end, new timers are dropped at once.
  auto late = std::make_shared<int>(0);
  std::weak_ptr<int> late_watch = late;
  loop.post_after(0ms, [held = std::move(late)] {});
  EXPECT_TRUE(late_watch.expired());
}

}  // namespace
}  // namespace pictavo
