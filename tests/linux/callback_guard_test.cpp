// Exceptions stop at the edge of a GLib callback: unwinding through its C frames would end
// the process.
#include "platform/linux/callback_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/linux/gtk_main_loop.h"

namespace pictavo {
namespace {

TEST(CallbackGuardTest, AnExceptionIsReportedToTheFailureHandlerAndGoesNoFurther) {
  std::string reported;
  guarded(
      "probe", [] { throw std::runtime_error("bad bytes"); },
      [&](const char* text) { reported = text; });
  EXPECT_EQ(reported, "bad bytes");
  guarded(
      "probe", [] { throw 42; }, [&](const char* text) { reported = text; });
  EXPECT_EQ(reported, "unknown exception");
  guarded(
      "probe", [] {}, [&](const char*) { reported = "called"; });
  EXPECT_EQ(reported, "unknown exception");  // no failure, no report
}

TEST(CallbackGuardTest, MainThreadWorkThatThrowsLeavesTheLoopAndTheRestOfTheBatchRunning) {
  GtkMainLoop loop;
  bool later_ran = false;
  auto status = loop.run([&]() -> std::expected<void, std::string> {
    loop.post([] { throw std::runtime_error("bad bytes"); });
    loop.post([&] {
      later_ran = true;
      loop.request_exit(3);
    });
    return {};
  });
  EXPECT_TRUE(later_ran);
  EXPECT_EQ(status, 3);
}

}  // namespace
}  // namespace pictavo
