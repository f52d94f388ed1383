/*
 * Exercises the path from shortcut text to a started capture: parsing, registering a settings
 * record's hotkeys, saving changed settings, and reacting to presses. The fixture's shortcut
 * registry drives it: keys in `taken` cannot be registered, `registered` shows those held, and
 * `press` delivers an event. Direct registration and saves return their error as text, while
 * start-up registration reports trouble by opening a window, whose page the tests read. The
 * binding table and the registry have to agree, so the save test compares both.
 */
#include "lib/hotkeys.h"

#include <gmock/gmock.h>

#include "core_fixture.h"
#include "lib/accelerator.h"
#include "lib/settings_store.h"

namespace pictavo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// CmdOrCtrl and Ctrl both give kCtrl. Modifier names match in lower case too, and a letter key
// comes back in capitals, so "shift+a" equals Shift+A. The refused texts mark the limits: no key,
// two keys, an empty part between plus signs, an unknown name, and F0 and F25 on either side of
// the accepted function keys.
TEST(AcceleratorTest, ParsesWhatTheSettingsPageWrites) {
  struct Case {
    const char* text;
    std::uint8_t modifiers;
    const char* key;
  };
  const Case cases[] = {
      {"PrintScreen", 0, "PrintScreen"},
      {"CmdOrCtrl+Shift+1", kCtrl | kShift, "1"},
      {"Ctrl+Alt+Super+F24", kCtrl | kAlt | kSuper, "F24"},
      {"shift+a", kShift, "A"},
      {"CmdOrCtrl+Space", kCtrl, "Space"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    // Stops at a failed parse, because the next line dereferences the result.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, (Shortcut{c.modifiers, c.key})) << c.text;
  }
  for (const char* bad :
       {"", "Ctrl+", "Ctrl+Shift", "A+B", "Ctrl++A", "F25", "F0", "Hyper+A", "Ctrl+Shift+Foo"}) {
    EXPECT_FALSE(parse_accelerator(bad)) << bad;
  }
}

class HotkeysTest : public CoreTest {
 protected:
  const Shortcut print_{0, "PrintScreen"};
  const Shortcut ctrl_shift_2_{kCtrl | kShift, "2"};

  // Lists the page of each open window, whatever its kind, so an exact match on the result also
  // shows that no other window was opened.
  std::vector<std::string> toasts() {
    std::vector<std::string> pages;
    for (auto& [label, window] : windows().windows_) pages.push_back(window.attributes.page);
    return pages;
  }
  // lock() returns a result that holds a guard, hence two dereferences to reach the table. This
  // needs an unpoisoned lock, since a poisoned one yields no guard.
  std::vector<CaptureMode> bound_modes() {
    std::vector<CaptureMode> modes;
    for (auto& binding : **app().hotkeys.bindings.lock()) modes.push_back(binding.mode);
    return modes;
  }
};

TEST_F(HotkeysTest, RegistersTheThreeDefaultsInOrder) {
  ASSERT_TRUE(register_hotkeys(app(), default_settings()));
  EXPECT_EQ(shortcuts().registered.size(), 3u);
  EXPECT_THAT(bound_modes(),
              ElementsAre(CaptureMode::Area, CaptureMode::Fullscreen, CaptureMode::Window));
}

// Each case spoils just the window hotkey. In the second it repeats the fullscreen one, so the
// clash comes from within the same record, and the error quotes the text as the settings spell it,
// with CmdOrCtrl.
TEST_F(HotkeysTest, FailuresNameTheAcceleratorAndKeepTheTable) {
  ASSERT_TRUE(register_hotkeys(app(), default_settings()));
  struct Case {
    std::function<void(Settings&)> change;
    const char* error;
  };
  const Case cases[] = {
      {[](Settings& s) { s.hotkeyWindow = "Ctrl+Bogus"; },
       "Invalid shortcut \"Ctrl+Bogus\": unknown key \"Bogus\""},
      {[](Settings& s) { s.hotkeyWindow = s.hotkeyFullscreen; },
       "Shortcut \"CmdOrCtrl+Shift+1\" is unavailable: already registered"},
  };
  for (const auto& c : cases) {
    // Starts from the defaults again, so that one case's change cannot cause the next one's error.
    Settings settings = default_settings();
    c.change(settings);
    auto registered = register_hotkeys(app(), settings);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(), c.error);
    EXPECT_EQ(bound_modes().size(), 3u);  // the last good table stays
  }
}

TEST_F(HotkeysTest, EmptyAcceleratorsLeaveTheirCaptureWithoutAHotkey) {
  Settings settings = default_settings();
  // An ASCII space followed by U+3000, the ideographic space: blank in the Unicode sense counts as
  // empty. The parser itself refuses an empty text, so a blank setting has to be told apart from
  // an invalid one.
  settings.hotkeyWindow = " \u3000";
  ASSERT_TRUE(register_hotkeys(app(), settings));
  EXPECT_THAT(bound_modes(), ElementsAre(CaptureMode::Area, CaptureMode::Fullscreen));
}

// The page carries the message percent-encoded: %20 is a space, %2B a plus sign, %28 and %29 the
// brackets. The area capture, first in the table, moves to Ctrl+Shift+2, while the stored setting
// still says PrintScreen.
TEST_F(HotkeysTest, TakenPrintScreenFallsBackForThisRunOnly) {
  shortcuts().taken = {print_};
  register_hotkeys_at_startup(app(), default_settings());
  EXPECT_THAT(toasts(),
              ElementsAre(::testing::EndsWith(
                  "PrintScreen%20is%20taken.%20Using%20Ctrl%2BShift%2B2%20%28see%20Settings%29")));
  EXPECT_EQ((**app().hotkeys.bindings.lock())[0].shortcut, ctrl_shift_2_);
  EXPECT_EQ(current_settings(app()).hotkeyArea, "PrintScreen");
}

// No fallback applies to Ctrl+Shift+9. The fullscreen and window keys are free here, yet the table
// ends up empty: one failure keeps the whole record from being bound.
TEST_F(HotkeysTest, OtherTakenHotkeysAreOnlyReported) {
  Settings settings = default_settings();
  settings.hotkeyArea = "Ctrl+Shift+9";
  shortcuts().taken = {Shortcut{kCtrl | kShift, "9"}};
  register_hotkeys_at_startup(app(), settings);
  EXPECT_THAT(toasts(), ElementsAre(HasSubstr("is%20unavailable")));
  EXPECT_TRUE((*app().hotkeys.bindings.lock())->empty());
}

// A save must leave working hotkeys behind: those it asked for, or those that worked before,
// also when those are the start-up fallback for a PrintScreen another program holds.
TEST_F(HotkeysTest, SettingsSavesKeepTheHotkeysThatWork) {
  const Shortcut ctrl_shift_1{kCtrl | kShift, "1"};
  const Shortcut ctrl_shift_7{kCtrl | kShift, "7"};
  const Shortcut ctrl_shift_9{kCtrl | kShift, "9"};
  const Shortcut ctrl_alt_9{kCtrl | kAlt, "9"};
  const Shortcut ctrl_alt_t{kCtrl | kAlt, "T"};
  using Bound = std::vector<std::pair<Shortcut, CaptureMode>>;
  // The table after a start with PrintScreen taken: the area capture sits on Ctrl+Shift+2 and the
  // other two keep their default keys.
  const Bound fallback = {{ctrl_shift_2_, CaptureMode::Area},
                          {ctrl_shift_1, CaptureMode::Fullscreen},
                          {ctrl_shift_7, CaptureMode::Window}};
  struct Case {
    const char* name;
    std::string start_area;
    std::vector<Shortcut> taken;
    std::function<void(Settings&)> change;
    std::string error;  // empty: the save succeeds
    Bound bound;        // held with the system and in the table afterwards
  };
  // A save that leaves the hotkeys alone succeeds even while PrintScreen is taken. Changing any
  // hotkey tries the whole record again, so moving fullscreen to the free Ctrl+Alt+9 still fails
  // on PrintScreen, and the fallback table has to come back.
  const Case cases[] = {
      {"nothing but the format",
       "PrintScreen",
       {print_},
       [](Settings& s) { s.format = "jpg"; },
       "",
       fallback},
      {"another hotkey",
       "PrintScreen",
       {print_},
       [](Settings& s) { s.hotkeyFullscreen = "Ctrl+Alt+9"; },
       "Shortcut \"PrintScreen\" is unavailable: held by another program",
       fallback},
      {"the area to a free key",
       "PrintScreen",
       {print_},
       [](Settings& s) { s.hotkeyArea = "CmdOrCtrl+Shift+9"; },
       "",
       {{ctrl_shift_9, CaptureMode::Area},
        {ctrl_shift_1, CaptureMode::Fullscreen},
        {ctrl_shift_7, CaptureMode::Window}}},
      {"the area to a taken key",
       "PrintScreen",
       {print_, ctrl_alt_t},
       [](Settings& s) { s.hotkeyArea = "Ctrl+Alt+T"; },
       "Shortcut \"Ctrl+Alt+T\" is unavailable: held by another program",
       fallback},
      {"nothing taken: another hotkey to a free key",
       "PrintScreen",
       {},
       [](Settings& s) { s.hotkeyFullscreen = "Ctrl+Alt+9"; },
       "",
       {{print_, CaptureMode::Area},
        {ctrl_alt_9, CaptureMode::Fullscreen},
        {ctrl_shift_7, CaptureMode::Window}}},
      // Nothing registered at start: the same record is tried again, not taken as done.
      {"nothing, with no fallback at start",
       "CmdOrCtrl+Shift+9",
       {ctrl_shift_9},
       [](Settings& s) { s.format = "jpg"; },
       "Shortcut \"CmdOrCtrl+Shift+9\" is unavailable: held by another program",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings start = default_settings();
    start.hotkeyArea = c.start_area;
    **app().settings.lock() = start;
    // The cases share one app, so the previous registration and table are dropped before the next
    // start-up. Otherwise bindings from one case could pass for the result of another.
    app().hotkeys.registration.reset();
    (*app().hotkeys.bindings.lock())->clear();
    shortcuts().taken = c.taken;
    register_hotkeys_at_startup(app(), start);

    Settings submitted = start;
    c.change(submitted);
    auto stored = change_settings(app(), submitted);
    EXPECT_EQ(stored ? "" : stored.error(), c.error);
    // A refused save stores nothing of the submitted record; the settings stay as they were at
    // start.
    EXPECT_EQ(current_settings(app()), c.error.empty() ? submitted : start);

    Bound table;
    for (auto& binding : **app().hotkeys.bindings.lock()) {
      table.emplace_back(binding.shortcut, binding.mode);
    }
    EXPECT_EQ(table, c.bound);
    // The registry must hold exactly the keys in the table, in any order. After the area moves to
    // Ctrl+Shift+9, a Ctrl+Shift+2 still registered from the fallback would fail here.
    std::vector<Shortcut> held;
    for (auto& [shortcut, mode] : c.bound) held.push_back(shortcut);
    EXPECT_THAT(shortcuts().registered, ::testing::UnorderedElementsAreArray(held));
  }
}

TEST_F(HotkeysTest, PressesStartTheirCaptureAndReleasesDoNothing) {
  ASSERT_TRUE(register_hotkeys(app(), default_settings()));
  int before = loop().executed();
  shortcuts().press(Shortcut{kCtrl | kShift, "7"}, /*pressed=*/false);
  shortcuts().press(Shortcut{kAlt, "7"});  // not bound
  // Captures run as background tasks, so an unchanged count means something only once these are
  // idle and the loop has been drained.
  ASSERT_TRUE(app().tasks.wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(loop().drain(), 0);
  EXPECT_EQ(loop().executed(), before);

  screen().list_error = "no monitors here";
  shortcuts().press(Shortcut{kCtrl | kShift, "7"});
  // The window capture ran and failed: its failure path reaches the main loop.
  EXPECT_TRUE(loop().drain_until([&] { return loop().executed() > before; }));

  // With the table's lock poisoned, a press can no longer look up its binding. It must then do
  // nothing, so the loop's count stays where it was.
  poison(app().hotkeys.bindings);
  int after_poison = loop().executed();
  shortcuts().press(Shortcut{kCtrl | kShift, "7"});
  ASSERT_TRUE(app().tasks.wait_idle(std::chrono::seconds(30)));
  loop().drain();
  EXPECT_EQ(loop().executed(), after_poison);
}

}  // namespace
}  // namespace pictavo::testing
