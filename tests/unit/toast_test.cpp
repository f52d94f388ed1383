/*
 * Checks the percent encoding and the windows that show_toast opens. The message travels as the
 * encoded fragment of the page address, so the tests read it back from the attributes of the fake
 * window.
 */
#include "overlay/toast.h"

#include <gmock/gmock.h>

#include "core_fixture.h"

namespace pictavo::testing {
namespace {

TEST(PercentEncodeTest, KeepsOnlyUnreservedBytes) {
  // The last letter is two bytes in UTF-8, C3 A9, and each byte is escaped by itself.
  EXPECT_EQ(percent_encode("Capture failed: C:\\x é"), "Capture%20failed%3A%20C%3A%5Cx%20%C3%A9");
  EXPECT_EQ(percent_encode("a-b.c_d~e"), "a-b.c_d~e");
  EXPECT_EQ(percent_encode(""), "");
}

class ToastTest : public CoreTest {};

TEST_F(ToastTest, WindowIsCentredBelowThePrimaryTopEdge) {
  windows().primary = Monitor{{0, 0, 2560, 1440}, 2.0};
  show_toast(app(), "Saved a.png");
  ASSERT_EQ(windows().labels().size(), 1u);
  const FakeWindow& toast = windows().windows_.begin()->second;
  const WindowAttributes& a = toast.attributes;
  EXPECT_THAT(a.label, ::testing::MatchesRegex("toast-[0-9a-f]{32}"));
  EXPECT_EQ(a.page, "index.html#Saved%20a.png");
  // Scale 2.0 turns 2560 pixels into 1280 logical ones, and (1280 - 340) / 2 = 470.
  EXPECT_EQ(a.position->x, 470);
  EXPECT_EQ(a.position->y, 48);
  EXPECT_EQ(std::tie(a.width, a.height), std::make_tuple(340, 52));
  EXPECT_TRUE(a.transparent && a.always_on_top && a.visible);
  EXPECT_FALSE(a.focus || a.taskbar || a.decorations || a.resizable || a.shadow);
}

TEST_F(ToastTest, TextThatIsNotUtf8ReachesThePageWithReplacementCharacters) {
  // The lone byte E9 is not valid UTF-8. It becomes U+FFFD before the encoding, hence %EF%BF%BD at
  // the end of the page.
  show_toast(app(), "Capture failed: create folder /home/caf\xE9");
  EXPECT_EQ(windows().windows_.begin()->second.attributes.page,
            "index.html#Capture%20failed%3A%20create%20folder%20%2Fhome%2Fcaf%EF%BF%BD");
}

TEST_F(ToastTest, WithoutAPrimaryMonitorTheShellPlacesIt) {
  windows().primary.reset();
  show_toast(app(), "");
  const WindowAttributes& a = windows().windows_.begin()->second.attributes;
  EXPECT_FALSE(a.position.has_value());
  EXPECT_EQ(a.page, "index.html#");
}

TEST_F(ToastTest, ToastsFromWorkersAreSeparateWindows) {
  auto first = std::async(std::launch::async, [&] { show_toast(app(), "one"); });
  auto second = std::async(std::launch::async, [&] { show_toast(app(), "two"); });
  // The loop runs on this thread, so it has to be drained before get() can block it.
  loop().drain_until([&] { return windows().labels().size() == 2; });
  first.get();
  second.get();
  EXPECT_EQ(windows().labels().size(), 2u);
}

TEST_F(ToastTest, AFailedWindowIsNotTheCallersProblem) {
  windows().fail_next_create = "no display";
  show_toast(app(), "x");
  EXPECT_TRUE(windows().labels().empty());
}

}  // namespace
}  // namespace pictavo::testing
