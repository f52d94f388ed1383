/*
 * Drives the tray menu through a fake tray: click() builds the tray if there is none yet and hands
 * it an item id, and the tests read what followed from the fake windows, the opened folders, the
 * exit status and the log file. The log is the evidence for capture requests and failed actions,
 * so logging starts in a fresh folder before each test and stops after it. The menu is compared as
 * a flat list of rows, the icon as PNG bytes.
 */
#include "lib/tray.h"

#include <gmock/gmock.h>

#include <fstream>
#include <iterator>

#include "core_fixture.h"
#include "lib/logging.h"

namespace pictavo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One menu row: nesting depth, kind, id and text, flattened top to bottom.
struct Row {
  int depth;
  TrayMenuEntry::Kind kind;
  std::string id;
  std::string text;
  bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print rows readably when a
// comparison fails.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.depth << " " << static_cast<int>(row.kind) << " '" << row.id << "' '" << row.text
       << "'";
}

// Walks depth first, so the row of a submenu comes directly before its children, which get depth +
// 1. Only a submenu may have children; stray ones under another kind are reported and still become
// rows.
void flatten(const std::vector<TrayMenuEntry>& entries, int depth, std::vector<Row>& rows) {
  for (const auto& entry : entries) {
    rows.push_back({depth, entry.kind, entry.id, entry.text});
    if (entry.kind != TrayMenuEntry::Kind::Submenu) {
      EXPECT_THAT(entry.children, IsEmpty()) << entry.text;
    }
    flatten(entry.children, depth + 1, rows);
  }
}

class TrayTest : public CoreTest {
 protected:
  // When this assertion fails, GoogleTest skips the test body but still calls TearDown.
  void SetUp() override { ASSERT_TRUE(logging::init(logs_.path(), false)); }
  void TearDown() override { logging::shutdown(); }

  // The cast is unchecked and relies on the fixture having installed a FakeTray.
  FakeTray& tray() { return static_cast<FakeTray&>(*app().platform.tray); }

  void click(const std::string& id) {
    // Builds the tray on first use only, so later clicks in a test reach the same icon.
    if (!tray().icon) {
      ASSERT_TRUE(build_tray(app()));
    }
    tray().click(id);
  }

  // Lines logged so far whose text contains `part`.
  std::vector<std::string> logged(const std::string& part) {
    // Opens the file anew on each call and so sees what has been written up to then. A file that
    // cannot be opened gives an empty list.
    std::ifstream in(logs_.path() / logging::kLogFileName);
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);) {
      if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  void set_save_folder(const fs::path& folder) {
    (*app().settings.lock())->saveFolder = folder.string();
  }

  // Two folders, so that the log file stays out of the one the tray actions work in.
  TempFolder logs_;
  TempFolder files_;
};

TEST_F(TrayTest, ShowsTheIconWithTheMenuTopToBottom) {
  ASSERT_TRUE(build_tray(app()));
  ASSERT_TRUE(tray().icon);
  const TrayIcon& icon = *tray().icon;
  EXPECT_EQ(icon.id, "main");
  EXPECT_EQ(icon.tooltip, "Pictavo");
  EXPECT_TRUE(icon.template_image);

  using Kind = TrayMenuEntry::Kind;
  std::vector<Row> rows;
  flatten(icon.menu, 0, rows);
  EXPECT_THAT(
      rows,
      ElementsAre(Row{0, Kind::Item, "capture", "Capture area"},
                  Row{0, Kind::Item, "fullscreen", "Capture full screen"},
                  Row{0, Kind::Item, "window", "Capture window"},
                  Row{0, Kind::Submenu, "", "Delayed capture"},
                  Row{1, Kind::Item, "delay3", "In 3 seconds"},
                  Row{1, Kind::Item, "delay5", "In 5 seconds"},
                  Row{1, Kind::Item, "delay10", "In 10 seconds"}, Row{0, Kind::Separator, "", ""},
                  Row{0, Kind::Item, "history", "History\xE2\x80\xA6"},
                  Row{0, Kind::Item, "folder", "Open save folder"},
                  Row{0, Kind::Item, "settings", "Settings\xE2\x80\xA6"},
                  Row{0, Kind::Separator, "", ""}, Row{0, Kind::Item, "quit", "Quit Pictavo"}));
}

TEST_F(TrayTest, IconImageIsA64By64RgbaPng) {
  ASSERT_TRUE(build_tray(app()));
  const std::vector<std::uint8_t>& png = tray().icon->png;
  auto linked = tray_icon_png();
  // This form of equal takes both ends and so compares the lengths too; a truncated copy fails.
  EXPECT_TRUE(std::equal(png.begin(), png.end(), linked.begin(), linked.end()));
  // The reads below go up to index 25, so a shorter image has to stop the test here.
  ASSERT_GT(png.size(), 26u);
  const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
  // PNG stores integers with the highest byte first, so 00 00 00 40 reads as 64. The signature
  // takes 8 bytes and the chunk length 4, which puts the name IHDR at 12, the width at 16 and the
  // height at 20.
  auto be32 = [&png](std::size_t at) {
    return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
           std::uint32_t{png[at + 2]} << 8 | std::uint32_t{png[at + 3]};
  };
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(be32(16), 64u);
  EXPECT_EQ(be32(20), 64u);
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], 6) << "colour type RGBA";
}

TEST_F(TrayTest, CaptureItemsRequestTheirModeAndDelay) {
  struct Case {
    std::string id;
    std::string requested;
  };
  const Case cases[] = {
      {"capture", "capture requested: mode=area delay_s=0"},
      {"fullscreen", "capture requested: mode=fullscreen delay_s=0"},
      {"window", "capture requested: mode=window delay_s=0"},
      {"delay3", "capture requested: mode=area delay_s=3"},
      {"delay5", "capture requested: mode=area delay_s=5"},
      {"delay10", "capture requested: mode=area delay_s=10"},
  };
  for (const auto& c : cases) {
    // The log grows over the whole loop, so each case is judged by the one line it adds, not by
    // the total.
    const std::size_t before = logged("capture requested").size();
    click(c.id);
    auto requested = logged("capture requested");
    ASSERT_EQ(requested.size(), before + 1) << c.id;
    EXPECT_THAT(requested.back(), ::testing::EndsWith("[pictavo_lib][INFO] " + c.requested));
  }
  // The test does not drain the main loop, so this shows that the clicks by themselves open no
  // window.
  EXPECT_THAT(windows().labels(), IsEmpty());
}

TEST_F(TrayTest, WindowItemsOpenTheirWindowOnceThenBringItForward) {
  struct Case {
    std::string id;
    std::string title;
    int width;
    int height;
  };
  const Case cases[] = {
      {"settings", "Pictavo Settings", 620, 680},
      {"history", "Pictavo History", 900, 620},
  };
  for (const auto& c : cases) {
    click(c.id);
    ASSERT_TRUE(windows().exists(c.id)) << c.id;
    const FakeWindow& window = windows().windows_[c.id];
    EXPECT_EQ(window.attributes.page, "index.html");
    EXPECT_EQ(window.attributes.title, c.title);
    EXPECT_EQ(std::pair(window.attributes.width, window.attributes.height),
              std::pair(c.width, c.height));
    EXPECT_EQ(window.attributes.min_size, (std::pair{480, 360}));
    EXPECT_TRUE(window.attributes.centered);
    EXPECT_EQ(window.focus_count, 1);

    windows().windows_[c.id].visible = false;  // minimised meanwhile
    // The second click has to show the hidden window again as well as focus it.
    click(c.id);
    EXPECT_TRUE(windows().windows_[c.id].visible) << c.id;
    EXPECT_EQ(windows().windows_[c.id].focus_count, 2) << c.id;
  }
  // Different labels: each item has its own window, side by side.
  EXPECT_THAT(windows().labels(), ElementsAre("history", "settings"));
}

TEST_F(TrayTest, QuitEndsWithStatusZeroWhileWindowsAreOpen) {
  // Quit asks with a status, so the filter lets it through although two windows are still open.
  loop().set_exit_filter(allow_exit);
  click("settings");
  click("history");
  click("quit");
  EXPECT_EQ(loop().exit_status(), 0);
}

TEST_F(TrayTest, IdsOfNoItemAreIgnored) {
  // The folder does not exist yet, so an id wrongly taken for the folder item would give itself
  // away by creating it.
  set_save_folder(files_.path() / "shots");
  // Near misses: ids have to match whole and in exact case, the visible text of an item is not its
  // id, and main names the icon rather than a row.
  for (const char* id : {"", "Quit", "quit ", "QUIT", "delay", "delay4", "Delayed capture", "main",
                         "Settings\xE2\x80\xA6", "history\n"}) {
    click(id);
  }
  EXPECT_THAT(logged("capture requested"), IsEmpty());
  EXPECT_THAT(logged("ERROR"), IsEmpty());
  EXPECT_THAT(windows().labels(), IsEmpty());
  EXPECT_THAT(desktop().opened, IsEmpty());
  EXPECT_FALSE(fs::exists(files_.path() / "shots"));
  EXPECT_EQ(loop().exit_status(), std::nullopt);
}

TEST_F(TrayTest, OpenSaveFolderCreatesAMissingFolderAndOpensIt) {
  struct Case {
    const char* name;
    fs::path folder;
  };
  const Case cases[] = {
      {"existing", files_.path()},
      {"missing with missing parents", files_.path() / "a" / "b c" / "Pictavo"},
      {"missing, non-ASCII", files_.path() / "Bilder \xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    set_save_folder(c.folder);
    click("folder");
    EXPECT_TRUE(fs::is_directory(c.folder)) << c.name;
    // The last entry belongs to this round; the size check after the loop then shows that each
    // click opened one folder and no more.
    EXPECT_EQ(desktop().opened.back(), c.folder.string()) << c.name;
  }
  EXPECT_EQ(desktop().opened.size(), std::size(cases));
  EXPECT_THAT(logged("ERROR"), IsEmpty());
}

TEST_F(TrayTest, FailedActionsAreLoggedAndTheTrayStaysUsable) {
  // A regular file in the middle of the path makes creating a folder below it fail whatever rights
  // the user has, which permission bits would not do for root.
  const fs::path blocker = files_.path() / "not a folder";
  std::ofstream(blocker) << "x";
  struct Case {
    const char* name;
    std::string id;
    std::function<void()> arrange;
    std::string logged;
  };
  const Case cases[] = {
      {"a file where the folder goes", "folder", [&] { set_save_folder(blocker / "shots"); },
       "[pictavo_lib][ERROR] tray item folder: create folder " + (blocker / "shots").string() +
           ": "},
      {"no file manager", "folder",
       [&] {
         set_save_folder(files_.path());
         desktop().error = "Failed to execute child process \"xdg-open\"";
       },
       "[pictavo_lib][ERROR] tray item folder: Failed to execute child process \"xdg-open\""},
      {"settings window refused", "settings", [&] { windows().fail_next_create = "no display"; },
       "[pictavo_lib][ERROR] tray item settings: no display"},
      {"history window refused", "history", [&] { windows().fail_next_create = "no display"; },
       "[pictavo_lib][ERROR] tray item history: no display"},
  };
  for (const auto& c : cases) {
    // Set up here rather than before the loop, because the cases share the same fakes and settings
    // and each failure has to belong to its own click.
    c.arrange();
    const std::size_t before = logged("[ERROR]").size();
    click(c.id);
    auto errors = logged("[ERROR]");
    ASSERT_EQ(errors.size(), before + 1) << c.name;
    EXPECT_THAT(errors.back(), HasSubstr(c.logged)) << c.name;
    // Without this the error from the file manager case would still be set when the folder item is
    // clicked after the loop.
    desktop().error.reset();
  }
  EXPECT_THAT(desktop().opened, IsEmpty());
  EXPECT_THAT(windows().labels(), IsEmpty());

  // The same items work once the cause is gone.
  click("settings");
  set_save_folder(files_.path() / "shots");
  click("folder");
  EXPECT_TRUE(windows().exists("settings"));
  EXPECT_THAT(desktop().opened, ElementsAre((files_.path() / "shots").string()));
}

TEST_F(TrayTest, OpenSaveFolderCommandRunsTheSameOperation) {
  set_save_folder(files_.path() / "new");
  // The reply carries JSON: null on success, and on failure the error text as a quoted string.
  CommandReply opened = call("settings", "open_save_folder");
  EXPECT_TRUE(opened.ok) << opened.json;
  EXPECT_EQ(opened.json, "null");
  EXPECT_TRUE(fs::is_directory(files_.path() / "new"));
  EXPECT_THAT(desktop().opened, ElementsAre((files_.path() / "new").string()));

  desktop().error = "xdg-open is missing";
  CommandReply failed = call("history", "open_save_folder");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, "\"xdg-open is missing\"");
}

TEST_F(TrayTest, StartUpShowsTheTrayAndFailsWithIt) {
  ASSERT_TRUE(on_ready(app()));
  EXPECT_TRUE(tray().icon);

  // The icon of the first start is removed, since the last check could otherwise not tell it from
  // one shown by the failed start.
  tray().icon.reset();
  tray().error = "cannot build the tray menu";
  EXPECT_EQ(on_ready(app()), std::unexpected(std::string("cannot build the tray menu")));
  EXPECT_FALSE(tray().icon);
}

}  // namespace
}  // namespace pictavo::testing
