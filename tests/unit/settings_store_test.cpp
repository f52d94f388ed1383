/*
 * Tests the settings record on its way between the JSON store, memory and the Settings page. The
 * first half works on a temporary folder with the store functions: where the default save folder
 * comes from, what loads from good and bad files, how values are corrected, and how an interrupted
 * write leaves the old store usable. The second half sends the page's commands and checks that the
 * reply, the record in memory, the file, the hotkeys and the login start agree, or which of them
 * have already changed when a step fails. Environment variables that decide the default folder are
 * fixed for each test, so the results do not depend on the machine.
 */
#include "lib/settings_store.h"

#include <gmock/gmock.h>
#include <stdlib.h>

#include <fstream>
#include <optional>

#include "capture/frame_info.h"
#include "core_fixture.h"
#include "lib/accelerator.h"
#include "lib/durable_file.h"
#include "lib/hotkeys.h"
#include "temp_folder.h"

namespace pictavo {

// Failures show the record as JSON rather than as bytes.
static void PrintTo(const Settings& settings, std::ostream* out) {
  *out << settings_to_json(settings).dump();
}

namespace testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::json;

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied before the change, because setenv may invalidate the pointer that
  // getenv returned. A null value means that the variable is unset for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // Nested scopes on the same variable unwind in reverse order, so each one restores what the
  // scope around it had set.
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  // Kept as a pointer, so the name must outlive the object; the tests pass literals.
  const char* name_;
  // Empty when the variable was not set at all, which differs from set to an empty string: the
  // destructor unsets it in the first case.
  std::optional<std::string> old_;
};

// An unreadable file gives a marker text, so a comparison fails with a readable message instead of
// an exception.
std::string read_file(const fs::path& path) { return read_whole_file(path).value_or("<none>"); }

// Creates the parent folders first, which lets a test put a file at any path, even where the code
// under test expects a folder.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A record in which every member differs from its default.
Settings custom_settings() {
  // Every value here is one that sanitize_settings keeps, so the record comes back from the store
  // unchanged. The empty hotkeyWindow matters as well: it leaves that action without a shortcut.
  Settings s;
  s.hotkeyArea = "Ctrl+Alt+A";
  s.hotkeyFullscreen = "Ctrl+Alt+F";
  s.hotkeyWindow = "";
  s.saveFolder = "/srv/shots";
  s.fileNamePattern = "shot {HH.mm}";
  s.format = "jpg";
  s.jpgQuality = 75;
  s.afterCaptureDefault = "save";
  s.autoSaveCopies = false;
  s.launchAtLogin = true;
  s.showSizeLabel = false;
  s.defaultColor = "#00FF00";
  s.defaultStroke = 12;
  return s;
}

// Wraps a record the way the store file does, under a single "settings" member.
std::string store_text(const Json& settings) { return Json{{"settings", settings}}.dump(); }

// The detour through text gives a plain Json object, which tests can edit and compare without
// regard to member order.
Json custom_json() { return Json::parse(settings_to_json(custom_settings()).dump()); }

class SettingsStoreTest : public ::testing::Test {
 protected:
  fs::path store() const { return folder_.path() / "settings.json"; }
  Settings load() { return load_settings(folder_.path()); }
  TempFolder folder_;
  // Gives the default save folder a known value, /home/ada/Pictures/Pictavo.
  ScopedEnv home_{"HOME", "/home/ada"};
  // Unset, so that the user-dirs.dirs file of whoever runs the tests is not picked up.
  ScopedEnv config_{"XDG_CONFIG_HOME", nullptr};
};

TEST_F(SettingsStoreTest, DefaultSaveFolderComesFromHomeThenUserProfile) {
  struct Case {
    const char* home;
    const char* profile;
    const char* folder;
  };
  // HOME wins over USERPROFILE. With neither set the folder stays empty, and loading still
  // succeeds.
  for (auto [home, profile, folder] :
       {Case{"/home/ada", "/profiles/x", "/home/ada/Pictures/Pictavo"},
        Case{nullptr, "/profiles/x", "/profiles/x/Pictures/Pictavo"}, Case{nullptr, nullptr, ""}}) {
    // These override the fixture's HOME for one case and put it back at the end of the iteration.
    ScopedEnv set_home("HOME", home);
    ScopedEnv set_profile("USERPROFILE", profile);
    // Starts from the built-in values, so the comparison also shows that nothing but the folder
    // depends on the environment.
    Settings expected;
    expected.saveFolder = folder;
    EXPECT_EQ(load(), expected) << folder;
  }
}

TEST_F(SettingsStoreTest, DefaultSaveFolderIsInThePicturesFolderOfUserDirs) {
  struct Case {
    const char* config;  // under XDG_CONFIG_HOME, or in HOME's ".config" when null
    const char* user_dirs;
    std::string folder;
  };
  // A real folder is needed here, since user-dirs.dirs is read from below it.
  TempFolder home;
  const std::string h = home.path().string();
  // The first two cases take the folder from the file, with $HOME expanded or as an absolute path.
  // An entry that is just the home folder does not count as a pictures folder, and neither does a
  // file without the entry: both fall back to Pictures under HOME.
  for (const auto& [config, user_dirs, folder] : {
           Case{"xdg", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", h + "/Bilder/Pictavo"},
           Case{nullptr, "XDG_PICTURES_DIR=\"/srv/photos\"\n", "/srv/photos/Pictavo"},
           Case{"xdg", "XDG_PICTURES_DIR=\"$HOME/\"\n", h + "/Pictures/Pictavo"},
           Case{"xdg", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n", h + "/Pictures/Pictavo"},
       }) {
    // A null config tests the fallback to .config, so the file goes there and XDG_CONFIG_HOME is
    // unset below.
    const fs::path dir = config ? home.path() / config : home.path() / ".config";
    write_file(dir / "user-dirs.dirs", user_dirs);
    ScopedEnv set_home("HOME", h.c_str());
    ScopedEnv set_config("XDG_CONFIG_HOME", config ? dir.c_str() : nullptr);
    EXPECT_EQ(default_save_folder(), folder) << user_dirs;
    EXPECT_EQ(load().saveFolder, folder) << user_dirs;
    // Removed so that no later case can find this one's file.
    fs::remove(dir / "user-dirs.dirs");
  }
}

TEST_F(SettingsStoreTest, StoreContentsAndWhatLoads) {
  Json no_color = custom_json();
  // A missing member takes its own default, while the rest of the record is kept.
  no_color.erase("defaultColor");
  Settings custom_but_color = custom_settings();
  custom_but_color.defaultColor = "#FF3B30";

  Json low_quality = custom_json();
  // 5 can be decoded but lies below the minimum, so loading raises it to 10 instead of rejecting
  // the record.
  low_quality["jpgQuality"] = 5;
  Settings raised = custom_settings();
  raised.jpgQuality = 10;

  Json with_extra = custom_json();
  with_extra["theme"] = "dark";

  // Builds a store that is valid except for one member, so a case that loads the defaults can
  // blame that member alone.
  auto custom_with = [](const char* member, Json value) {
    Json object = custom_json();
    object[member] = std::move(value);
    return store_text(object);
  };

  struct Case {
    const char* what;
    std::optional<std::string> text;  // nullopt: no file
    Settings loads;
  };
  const Settings defaults = default_settings();
  // Two kinds of trouble end differently. A missing, unknown or merely low member leaves the rest
  // intact. A member that its type cannot hold discards the whole record: 300 does not fit 8 bits,
  // 4294967296 is one more than 32 bits hold, and 90.0 is written as a float, not an integer.
  const Case cases[] = {
      {"no file", std::nullopt, defaults},
      {"empty file", "", defaults},
      {"not JSON", "{\"settings\": {", defaults},
      {"not an object", "[1, 2]", defaults},
      {"no settings member", R"({"other": 1})", defaults},
      {"settings not an object", R"({"settings": "dark"})", defaults},
      {"whole record", store_text(custom_json()), custom_settings()},
      {"member missing", store_text(no_color), custom_but_color},
      {"unknown member", store_text(with_extra), custom_settings()},
      {"quality in range but low", store_text(low_quality), raised},
      {"quality beyond 8 bits", custom_with("jpgQuality", 300), defaults},
      {"quality negative", custom_with("jpgQuality", -1), defaults},
      {"quality fractional", custom_with("jpgQuality", 90.5), defaults},
      {"quality written as float", custom_with("jpgQuality", 90.0), defaults},
      {"quality as text", custom_with("jpgQuality", "90"), defaults},
      {"stroke beyond 32 bits", custom_with("defaultStroke", 4294967296), defaults},
      {"stroke negative", custom_with("defaultStroke", -4), defaults},
      {"text member null", custom_with("format", nullptr), defaults},
      {"text member a number", custom_with("hotkeyArea", 44), defaults},
      {"boolean as number", custom_with("launchAtLogin", 1), defaults},
  };
  for (const Case& c : cases) {
    // Clears the previous case's file, which the "no file" case relies on. Removing a file that is
    // not there is no error.
    fs::remove(store());
    if (c.text) write_file(store(), *c.text);
    EXPECT_EQ(load(), c.loads) << c.what;
    // Loading never writes, whatever it found.
    if (c.text) {
      EXPECT_EQ(read_file(store()), *c.text) << c.what;
    }
  }
  EXPECT_FALSE(fs::exists(folder_.path() / "missing"));
  // A missing folder loads as defaults too, and the checks around this line show that loading does
  // not create it.
  EXPECT_EQ(load_settings(folder_.path() / "missing"), defaults);
  EXPECT_FALSE(fs::exists(folder_.path() / "missing"));
}

TEST_F(SettingsStoreTest, SanitizingCorrectsEachMember) {
  // Both functions edit a copy of the same custom record, one making the input and the other the
  // expected result, so a member that a case does not mention must come through unchanged.
  struct Case {
    const char* what;
    void (*submit)(Settings&);
    void (*stored)(Settings&);
  };
  // Choices must match exactly, case included, or they become the default. Numbers are clamped,
  // quality to 10–100 and stroke to 1–32, so 101 and 255 both end at 100. Folder and pattern fall
  // back to their defaults when they hold nothing but white space, Unicode spaces included, but
  // blanks around real text stay. Colour and hotkeys pass through as they are.
  const Case cases[] = {
      {"format upper case", [](Settings& s) { s.format = "JPG"; },
       [](Settings& s) { s.format = "png"; }},
      {"format empty", [](Settings& s) { s.format = ""; }, [](Settings& s) { s.format = "png"; }},
      {"format jpg", [](Settings& s) { s.format = "jpg"; }, [](Settings& s) { s.format = "jpg"; }},
      {"quality 0", [](Settings& s) { s.jpgQuality = 0; }, [](Settings& s) { s.jpgQuality = 10; }},
      {"quality 10", [](Settings& s) { s.jpgQuality = 10; },
       [](Settings& s) { s.jpgQuality = 10; }},
      {"quality 100", [](Settings& s) { s.jpgQuality = 100; },
       [](Settings& s) { s.jpgQuality = 100; }},
      {"quality 101", [](Settings& s) { s.jpgQuality = 101; },
       [](Settings& s) { s.jpgQuality = 100; }},
      {"quality 255", [](Settings& s) { s.jpgQuality = 255; },
       [](Settings& s) { s.jpgQuality = 100; }},
      {"after capture ask", [](Settings& s) { s.afterCaptureDefault = "ask"; },
       [](Settings& s) { s.afterCaptureDefault = "copy"; }},
      {"after capture Save", [](Settings& s) { s.afterCaptureDefault = "Save"; },
       [](Settings& s) { s.afterCaptureDefault = "copy"; }},
      {"after capture none", [](Settings& s) { s.afterCaptureDefault = "none"; },
       [](Settings& s) { s.afterCaptureDefault = "none"; }},
      {"folder empty", [](Settings& s) { s.saveFolder = ""; },
       [](Settings& s) { s.saveFolder = "/home/ada/Pictures/Pictavo"; }},
      {"folder of blanks", [](Settings& s) { s.saveFolder = "   "; },
       [](Settings& s) { s.saveFolder = "/home/ada/Pictures/Pictavo"; }},
      {"folder of Unicode spaces", [](Settings& s) { s.saveFolder = "\u3000\u00a0\u2003\n"; },
       [](Settings& s) { s.saveFolder = "/home/ada/Pictures/Pictavo"; }},
      {"folder with blanks kept as is", [](Settings& s) { s.saveFolder = " /tmp/a b "; },
       [](Settings& s) { s.saveFolder = " /tmp/a b "; }},
      {"pattern blank", [](Settings& s) { s.fileNamePattern = "\t \u2028"; },
       [](Settings& s) { s.fileNamePattern = "Pictavo {YYYY-MM-DD} at {HH.mm.ss}"; }},
      {"stroke 0", [](Settings& s) { s.defaultStroke = 0; },
       [](Settings& s) { s.defaultStroke = 1; }},
      {"stroke 32", [](Settings& s) { s.defaultStroke = 32; },
       [](Settings& s) { s.defaultStroke = 32; }},
      {"stroke 100", [](Settings& s) { s.defaultStroke = 100; },
       [](Settings& s) { s.defaultStroke = 32; }},
      {"stroke maximum", [](Settings& s) { s.defaultStroke = 4294967295u; },
       [](Settings& s) { s.defaultStroke = 32; }},
      {"colour taken as it is", [](Settings& s) { s.defaultColor = "no colour"; },
       [](Settings& s) { s.defaultColor = "no colour"; }},
      {"hotkey taken as it is", [](Settings& s) { s.hotkeyArea = "  "; },
       [](Settings& s) { s.hotkeyArea = "  "; }},
  };
  for (const Case& c : cases) {
    Settings submitted = custom_settings();
    c.submit(submitted);
    Settings expected = custom_settings();
    c.stored(expected);
    EXPECT_EQ(sanitize_settings(submitted), expected) << c.what;
  }
}

TEST_F(SettingsStoreTest, SavedStoreHoldsOnlyTheRecordInMemberOrder) {
  // Neither folder level exists beforehand, so the save has to create both. The comparison below
  // covers every byte: member order, two-space indentation and no newline at the end.
  ASSERT_TRUE(save_settings(folder_.path() / "new" / "folder", default_settings()));
  EXPECT_EQ(read_file(folder_.path() / "new" / "folder" / "settings.json"),
            R"({
  "settings": {
    "hotkeyArea": "PrintScreen",
    "hotkeyFullscreen": "CmdOrCtrl+Shift+1",
    "hotkeyWindow": "CmdOrCtrl+Shift+7",
    "saveFolder": "/home/ada/Pictures/Pictavo",
    "fileNamePattern": "Pictavo {YYYY-MM-DD} at {HH.mm.ss}",
    "format": "png",
    "jpgQuality": 90,
    "afterCaptureDefault": "copy",
    "autoSaveCopies": true,
    "launchAtLogin": false,
    "showSizeLabel": true,
    "defaultColor": "#FF3B30",
    "defaultStroke": 4
  }
})");
}

TEST_F(SettingsStoreTest, SaveReplacesAStoreItCannotRead) {
  // The control byte makes the file invalid JSON. A save writes the whole record without needing
  // the old content, so this must not stop it.
  write_file(store(), "\x01garbage");
  ASSERT_TRUE(save_settings(folder_.path(), custom_settings()));
  EXPECT_EQ(load(), custom_settings());
}

TEST_F(SettingsStoreTest, AnInterruptedSaveLeavesTheOldStore) {
  ASSERT_TRUE(save_settings(folder_.path(), custom_settings()));
  const std::string old_text = read_file(store());
  {
    // The state a crash between writing and renaming leaves: the new text complete under
    // another name, the store itself untouched.
    auto staged = StagedFile::stage(store(), store_text(settings_to_json(default_settings())));
    ASSERT_TRUE(staged) << staged.error();
    // The temporary file lies in the store's own folder, hence on the same file system, where a
    // rename can replace the store in one step.
    EXPECT_EQ(staged->temp_path().parent_path(), folder_.path());
    EXPECT_EQ(read_file(store()), old_text);
    EXPECT_EQ(load(), custom_settings());
  }
  // The staged file went out of scope without taking the store's name, so the old text must still
  // be there.
  EXPECT_EQ(read_file(store()), old_text);

  // A stray temporary file from such a crash neither confuses the load nor blocks a save.
  const fs::path stray = folder_.path() / ".settings.json.tmp-Zx81Qa";
  // This text breaks off in the middle of a member name, as a write cut short would leave it.
  write_file(stray, "{\"settings\": {\"form");
  EXPECT_EQ(load(), custom_settings());
  ASSERT_TRUE(save_settings(folder_.path(), default_settings()));
  EXPECT_EQ(load(), default_settings());
  // A save does not tidy up after earlier crashes; the stray file stays until
  // remove_interrupted_writes is called.
  EXPECT_EQ(read_file(stray), "{\"settings\": {\"form");
}

TEST_F(SettingsStoreTest, OnlyTheTemporaryFilesOfInterruptedWritesAreCleared) {
  struct Entry {
    std::string name;
    // True for names the clean-up must delete: a leading dot, a name, then ".tmp-" and exactly six
    // letters or digits. Each false entry breaks that form in one way, so a looser match would
    // delete a file that has to stay.
    bool temporary;
  } entries[] = {
      {".settings.json.tmp-Zx81Qa", true},
      {".Pictavo 2026-12-14 (2).png.tmp-000000", true},
      {".settings.json.tmp-Zx81Q", false},   // five letters
      {".settings.json.tmp-Zx81Q_", false},  // not a letter
      {"settings.json.tmp-Zx81Qa", false},   // not hidden
      {".tmp-Zx81Qa", false},                // no name before it
      {"shot.png", false},
  };
  for (const Entry& entry : entries) write_file(folder_.path() / entry.name, "x");
  // The names of this folder and of the link below fit the form, but neither is a regular file.
  // The link points to an existing file, so a check that followed links would wrongly take it for
  // one.
  fs::create_directory(folder_.path() / ".folder.tmp-abcdef");
  fs::create_symlink(folder_.path() / "shot.png", folder_.path() / ".link.tmp-abcdef");

  // The result counts the files removed: the two entries marked temporary.
  EXPECT_EQ(remove_interrupted_writes(folder_.path()), 2u);
  for (const Entry& entry : entries) {
    EXPECT_EQ(fs::exists(folder_.path() / entry.name), !entry.temporary) << entry.name;
  }
  EXPECT_TRUE(fs::is_directory(folder_.path() / ".folder.tmp-abcdef"));
  EXPECT_TRUE(fs::is_symlink(folder_.path() / ".link.tmp-abcdef"));
  // A folder that does not exist counts as nothing to clear, not as an error.
  EXPECT_EQ(remove_interrupted_writes(folder_.path() / "absent"), 0u);
}

TEST_F(SettingsStoreTest, SaveFailureNamesTheFolder) {
  // A regular file takes the place of the data folder, so the store cannot be created below it.
  write_file(folder_.path() / "occupied", "a file where the folder should be");
  auto saved = save_settings(folder_.path() / "occupied", default_settings());
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error(), HasSubstr((folder_.path() / "occupied").string()));
}

// The commands, as the Settings page calls them.
class SettingsCommandTest : public CoreTest {
 protected:
  void SetUp() override {
    // Start-up's registration, which set_settings falls back to.
    ASSERT_TRUE(register_hotkeys(app(), current_settings(app())));
  }

  fs::path store() const { return data_folder() / "settings.json"; }

  // The record travels as the command's one argument, named "settings".
  CommandReply set(const Json& settings) {
    return call("settings", "set_settings", Json{{"settings", settings}}.dump());
  }
  Json get() {
    auto reply = call("settings", "get_settings");
    EXPECT_TRUE(reply.ok) << reply.json;
    return Json::parse(reply.json);
  }
  // A failed command answers with a JSON string, which is decoded here so that tests compare the
  // plain message.
  static std::string error_of(const CommandReply& reply) {
    EXPECT_FALSE(reply.ok) << reply.json;
    return Json::parse(reply.json).get<std::string>();
  }
  static Shortcut shortcut(const char* text) { return parse_accelerator(text).value(); }
  // In the order area, fullscreen, window. Tests compare whole vectors, so the order of
  // registration counts.
  std::vector<Shortcut> default_shortcuts() {
    return {shortcut("PrintScreen"), shortcut("CmdOrCtrl+Shift+1"), shortcut("CmdOrCtrl+Shift+7")};
  }

  ScopedEnv home_{"HOME", "/home/ada"};
};

TEST_F(SettingsCommandTest, FirstStartAnswersTheDefaults) {
  ASSERT_TRUE(on_ready(app()));
  EXPECT_EQ(get(), Json::parse(settings_to_json(default_settings()).dump()));
  EXPECT_EQ(get()["saveFolder"], "/home/ada/Pictures/Pictavo");
  // Starting up with the defaults does not write them; the store appears with the first save.
  EXPECT_FALSE(fs::exists(store()));
}

TEST_F(SettingsCommandTest, StartUpLoadsTheStoredRecord) {
  // The file has to be there before on_ready, which reads it into memory.
  write_file(store(), store_text(custom_json()));
  ASSERT_TRUE(on_ready(app()));
  EXPECT_EQ(current_settings(app()), custom_settings());
}

TEST_F(SettingsCommandTest, SubmittedRecordIsSanitisedStoredAndAnswered) {
  struct Case {
    const char* member;
    Json submitted;
    Json stored;
  };
  const Case cases[] = {
      {"format", "JPG", "png"},
      {"afterCaptureDefault", "ask", "copy"},
      {"saveFolder", "   ", "/home/ada/Pictures/Pictavo"},
      {"defaultStroke", 0, 1},
      {"defaultStroke", 100, 32},
      {"jpgQuality", 5, 10},
  };
  for (const Case& c : cases) {
    // A record with a single member is accepted. The corrected value must then show up in the
    // reply, in memory and in the file, which the next three checks read separately.
    auto reply = set(Json{{c.member, c.submitted}});
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(Json::parse(reply.json)[c.member], c.stored) << c.member;
    EXPECT_EQ(get()[c.member], c.stored) << c.member;
    EXPECT_EQ(Json::parse(read_file(store()))["settings"][c.member], c.stored) << c.member;
  }
}

TEST_F(SettingsCommandTest, AnswerHasExactlyTheThirteenMembers) {
  Json submitted = custom_json();
  submitted["theme"] = "dark";
  submitted["hotkeyArea"] = "Ctrl+Alt+A";
  auto reply = set(submitted);
  ASSERT_TRUE(reply.ok) << reply.json;
  std::vector<std::string> keys;
  // ordered_json keeps the members as they were sent; a plain Json object would sort the keys and
  // hide a wrong order.
  const auto answer = nlohmann::ordered_json::parse(reply.json);
  for (auto& member : answer.items()) keys.push_back(member.key());
  EXPECT_THAT(keys, ElementsAre("hotkeyArea", "hotkeyFullscreen", "hotkeyWindow", "saveFolder",
                                "fileNamePattern", "format", "jpgQuality", "afterCaptureDefault",
                                "autoSaveCopies", "launchAtLogin", "showSizeLabel", "defaultColor",
                                "defaultStroke"));
  // Unknown members are dropped on the way in, so they do not pile up in the store.
  EXPECT_FALSE(Json::parse(read_file(store()))["settings"].contains("theme"));
  EXPECT_EQ(load_settings(data_folder()), custom_settings());
}

TEST_F(SettingsCommandTest, UndecodableRecordIsRejectedBeforeAnythingHappens) {
  struct Case {
    const char* body;
    const char* names;
  };
  const Case cases[] = {
      {R"({})", "missing argument settings"},
      {R"({"settings": "dark"})", "not a JSON object"},
      {R"({"settings": {"jpgQuality": 300}})", "jpgQuality"},
      {R"({"settings": {"defaultStroke": -1}})", "defaultStroke"},
      {R"({"settings": {"launchAtLogin": "yes"}})", "launchAtLogin"},
      {R"({"settings": {"hotkeyArea": null}})", "hotkeyArea"},
  };
  // Each message has to name the command, the argument and the cause, so the page can show which
  // member was refused.
  for (auto [body, names] : cases) {
    std::string error = error_of(call("settings", "set_settings", body));
    EXPECT_THAT(error, StartsWith("command set_settings:")) << body;
    EXPECT_THAT(error, HasSubstr("settings")) << body;
    EXPECT_THAT(error, HasSubstr(names)) << body;
  }
  // Decoding comes before any effect: there is no store, and the start-up shortcuts are still
  // registered.
  EXPECT_FALSE(fs::exists(store()));
  EXPECT_EQ(shortcuts().registered, default_shortcuts());
}

TEST_F(SettingsCommandTest, FailingHotkeyRestoresTheOldOnesAndChangesNothingElse) {
  const Settings before = current_settings(app());
  // The fake now refuses this shortcut, as if another program held it.
  shortcuts().taken = {shortcut("Ctrl+Alt+W")};
  struct Case {
    const char* hotkey_window;
    const char* error;
  };
  // The window hotkey fails in three ways: it cannot be parsed, it is held elsewhere, or it
  // repeats one from the same record. The other two hotkeys are valid, so the old set has to be
  // put back as a whole.
  const Case cases[] = {
      {"Ctrl+Alt+Nope", "Invalid shortcut \"Ctrl+Alt+Nope\": "},
      {"Ctrl+Alt+W", "Shortcut \"Ctrl+Alt+W\" is unavailable: held by another program"},
      {"Ctrl+Alt+A", "Shortcut \"Ctrl+Alt+A\" is unavailable: "},  // same as hotkeyArea
  };
  for (auto [hotkey_window, error] : cases) {
    Json submitted = custom_json();  // launchAtLogin true as well: it must not be switched
    submitted["hotkeyWindow"] = hotkey_window;
    EXPECT_THAT(error_of(set(submitted)), StartsWith(error));
    EXPECT_EQ(shortcuts().registered, default_shortcuts()) << hotkey_window;
    std::vector<Shortcut> bound;
    // The guard lives until the iteration ends, so it is released before the next set_settings
    // call needs the bindings.
    auto bindings = app().hotkeys.bindings.lock();
    for (const HotkeyBinding& binding : **bindings) bound.push_back(binding.shortcut);
    // The app's own bindings must match what is registered; otherwise a restored shortcut could
    // trigger nothing.
    EXPECT_EQ(bound, default_shortcuts()) << hotkey_window;
  }
  // The record also asked for the login start, so an empty list shows that the hotkeys are dealt
  // with first.
  EXPECT_TRUE(desktop().launch_at_login_calls.empty());
  EXPECT_FALSE(fs::exists(store()));
  EXPECT_EQ(current_settings(app()), before);
}

TEST_F(SettingsCommandTest, LoginStartIsSwitchedOnlyWhenTheFlagChanges) {
  for (bool flag : {true, true, false, false, true}) {
    ASSERT_TRUE(set(Json{{"launchAtLogin", flag}}).ok);
  }
  // The flag starts out false, so the first true is a change. The repeated true and the repeated
  // false cause no call, which leaves three calls for five saves.
  EXPECT_EQ(desktop().launch_at_login_calls, (std::vector<bool>{true, false, true}));
}

TEST_F(SettingsCommandTest, FailedLoginStartStillSavesTheRecord) {
  // Makes the switch of the login start fail. The save goes on, and the reply, the file and the
  // memory all carry the flag as submitted.
  desktop().error = "no autostart folder";
  auto reply = set(Json{{"launchAtLogin", true}});
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(Json::parse(reply.json)["launchAtLogin"], true);
  EXPECT_TRUE(load_settings(data_folder()).launchAtLogin);
  EXPECT_TRUE(current_settings(app()).launchAtLogin);
}

TEST_F(SettingsCommandTest, FailedSaveKeepsTheOldRecordInMemory) {
  const Settings before = current_settings(app());
  // With a file at the data folder's path, writing the store fails, which is the last step that
  // can.
  write_file(data_folder(), "a file where the data folder should be");
  Json submitted = custom_json();
  submitted["launchAtLogin"] = true;
  EXPECT_THAT(error_of(set(submitted)), HasSubstr(data_folder().string()));
  // The record in memory is replaced only after a successful save, so it still matches what was
  // there before.
  EXPECT_EQ(current_settings(app()), before);
  // The hotkeys and the login start already follow the new record.
  EXPECT_EQ(shortcuts().registered,
            (std::vector<Shortcut>{shortcut("Ctrl+Alt+A"), shortcut("Ctrl+Alt+F")}));
  // The switch was made before the save failed and is not taken back.
  EXPECT_EQ(desktop().launch_at_login_calls, std::vector<bool>{true});
}

TEST_F(SettingsCommandTest, PoisonedSettingsLockStillSavesAndReadsAsDefaults) {
  // A poisoned lock makes the record in memory unavailable. Saving does not depend on it, so the
  // file gets the new record while get_settings answers with the defaults.
  poison(app().settings);
  auto reply = set(custom_json());
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(load_settings(data_folder()), custom_settings());
  EXPECT_EQ(get(), Json::parse(settings_to_json(default_settings()).dump()));
}

TEST_F(SettingsCommandTest, FrameInfoCarriesTheCurrentRecord) {
  ASSERT_TRUE(set(custom_json()).ok);
  (*app().capture.frames.lock())->emplace("overlay-0", Frame{});
  auto info = get_frame_info(app(), "overlay-0");
  ASSERT_TRUE(info);
  // The settings are read when the info is asked for, so a page sees the record saved just before,
  // not the one from start-up.
  EXPECT_EQ((*info)["settings"], settings_to_json(custom_settings()));
}

}  // namespace
}  // namespace testing
}  // namespace pictavo
