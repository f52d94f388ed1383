/*
 * Runs the copy, save and save-as actions against a fake clipboard, fake dialogs and fake windows,
 * but with real files below the test's folder. A test adjusts the shared settings, calls an action
 * on a small image, then looks at what it left behind: clipboard, save folder, history and toasts.
 * The save-as tests also queue dialog answers beforehand and run the action on a second thread
 * while the test turns the loop.
 */
#include "lib/save_actions.h"

#include <gmock/gmock.h>

#include <fstream>

#include "core_fixture.h"
#include "history/history_store.h"
#include "lib/durable_file.h"

namespace pictavo::testing {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

// Tells the format by the first bytes, whatever the extension says. A missing or very short file
// leaves zeros in head and counts as "other".
std::string magic_of(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string head(4, '\0');
  file.read(head.data(), 4);
  if (head == "\x89PNG") return "png";
  if (head.substr(0, 3) == "\xFF\xD8\xFF") return "jpg";
  return "other";
}

// Returns bare names in sorted order, because a directory iterator promises no order. A folder
// that does not exist gives an empty list.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::exists(folder)) return files;
  for (auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename());
  std::ranges::sort(files);
  return files;
}

class SaveActionsTest : public CoreTest {
 protected:
  // The save folder is named but not created, so its mere existence shows that something was
  // saved. A pattern without date or time keeps file names predictable, and 3 x 2 pixels of 4
  // bytes make the 24-byte buffer.
  SaveActionsTest() {
    settings_.saveFolder = (data_folder().parent_path() / "saves").string();
    settings_.fileNamePattern = "shot";
    image_ = {3, 2, PixelBytes(24, 90)};
  }

  // Toasts are windows labelled toast-…; their text is in the page fragment.
  std::vector<std::string> toasts() {
    std::vector<std::string> pages;
    for (auto& [label, window] : windows().windows_) {
      if (label.starts_with("toast-")) pages.push_back(window.attributes.page);
    }
    return pages;
  }

  // Read from disk at each call, so it reflects what the actions have really written.
  std::vector<HistoryItem> history() { return load_history(data_folder() / "history.json"); }

  Settings settings_ = default_settings();
  RgbaImage image_;
};

TEST_F(SaveActionsTest, CopyKeepsAPngInTheHistoryWhateverTheFormat) {
  // The format setting applies to saved files; the history entry below must be a PNG regardless.
  settings_.format = "jpg";
  ASSERT_TRUE(copy_action(app(), image_, settings_, CopySource::Overlay));
  EXPECT_EQ(clipboard().image->pixels, image_.pixels);
  EXPECT_EQ(std::string(clipboard().png.begin(), clipboard().png.begin() + 4), "\x89PNG");
  auto items = history();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(fs::path(items[0].path), data_folder() / "history" / "shot.png");
  EXPECT_EQ(magic_of(items[0].path), "png");
  EXPECT_EQ(read_whole_file(items[0].path),
            std::string(clipboard().png.begin(), clipboard().png.end()));
  // Keeping a copy in the history must not create the user's save folder.
  EXPECT_FALSE(fs::exists(settings_.saveFolder));
  EXPECT_THAT(toasts(), ElementsAre("index.html#Copied%20to%20clipboard"));
}

// A clipboard that can wait for the bytes holds the copy before the PNG is encoded; once the
// copy is done the PNG is there, and it is the history's file.
TEST_F(SaveActionsTest, CopyIsOfferedBeforeItsPngIsEncoded) {
  clipboard().takes_pending = true;
  // Keeping comes first: the single history entry counted after the loop then proves that the
  // second pass added none.
  for (bool keep : {true, false}) {
    settings_.autoSaveCopies = keep;
    // Clears the offer of the previous pass, which would otherwise satisfy the check for this one.
    clipboard().pending.reset();
    ASSERT_TRUE(copy_action(app(), image_, settings_, CopySource::Overlay));
    ASSERT_TRUE(clipboard().pending.has_value());
    EXPECT_TRUE(clipboard().pending_when_offered);
    auto png = clipboard().pending->get();
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(std::string(png->begin(), png->begin() + 4), "\x89PNG");
    EXPECT_TRUE(clipboard().png.empty());  // never placed a second time
    if (keep) {
      ASSERT_EQ(history().size(), 1u);
      EXPECT_EQ(read_whole_file(history()[0].path), std::string(png->begin(), png->end()));
    }
  }
  EXPECT_EQ(history().size(), 1u);
  EXPECT_EQ(toasts().size(), 2u);
}

TEST_F(SaveActionsTest, CopyWithoutAutoSaveOrFromAPinRecordsNothing) {
  settings_.autoSaveCopies = false;
  ASSERT_TRUE(copy_action(app(), image_, settings_, CopySource::Overlay));
  settings_.autoSaveCopies = true;
  // Automatic saving is on again here, so the pin source alone must keep the copy out of the
  // history.
  ASSERT_TRUE(copy_action(app(), image_, settings_, CopySource::Pin));
  EXPECT_TRUE(history().empty());
  // Not even the history folder is made when nothing is recorded.
  EXPECT_FALSE(fs::exists(data_folder() / "history"));
  EXPECT_EQ(toasts().size(), 2u);
}

TEST_F(SaveActionsTest, ClipboardFailureStopsBeforeAnyFile) {
  clipboard().error = "held by another program";
  auto copied = copy_action(app(), image_, settings_, CopySource::Overlay);
  EXPECT_EQ(copied, std::unexpected(std::string("Clipboard error: held by another program")));
  auto both = copy_and_save(app(), image_, settings_);
  // The copy comes before the save, so a clipboard error ends the combined action with no file
  // written.
  EXPECT_EQ(both, std::unexpected(std::string("Clipboard error: held by another program")));
  EXPECT_TRUE(history().empty());
  EXPECT_FALSE(fs::exists(settings_.saveFolder));
  EXPECT_TRUE(toasts().empty());
  EXPECT_EQ(copy_text(app(), "x"),
            std::unexpected(std::string("Clipboard error: held by another program")));
}

TEST_F(SaveActionsTest, SavingTwiceNumbersTheSecondFile) {
  ASSERT_TRUE(save_action(app(), image_, settings_));
  ASSERT_TRUE(save_action(app(), image_, settings_));
  // The space in "shot (2).png" sorts before the dot in "shot.png", so the second file is listed
  // first.
  EXPECT_THAT(files_in(settings_.saveFolder), ElementsAre("shot (2).png", "shot.png"));
  EXPECT_EQ(history().size(), 2u);
  // The page fragment is percent-encoded: %20 is a space, %28 and %29 are the parentheses. The
  // order of the toast windows is left open.
  EXPECT_THAT(toasts(), ::testing::UnorderedElementsAre("index.html#Saved%20shot.png",
                                                        "index.html#Saved%20shot%20%282%29.png"));
}

TEST_F(SaveActionsTest, FullScreenCopiesSavesAndRecords) {
  ASSERT_TRUE(copy_and_save(app(), image_, settings_));
  EXPECT_TRUE(clipboard().image.has_value());
  EXPECT_THAT(files_in(settings_.saveFolder), ElementsAre("shot.png"));
  EXPECT_EQ(read_whole_file(fs::path(settings_.saveFolder) / "shot.png"),
            std::string(clipboard().png.begin(), clipboard().png.end()));
  EXPECT_EQ(history().size(), 1u);
  // One toast reports both steps; there is no separate one for the copy or the save.
  EXPECT_THAT(toasts(), ElementsAre("index.html#Full%20screen%20copied%20and%20saved"));

  // A save that fails still leaves the image on the clipboard.
  clipboard().image.reset();
  // Folders cannot be created under /proc, so the save fails whatever rights the test runs with.
  // The clipboard was emptied first, so the image found there afterwards comes from this call.
  settings_.saveFolder = "/proc/no-such-place";
  EXPECT_FALSE(copy_and_save(app(), image_, settings_));
  EXPECT_TRUE(clipboard().image.has_value());
}

class SaveAsTest : public SaveActionsTest {
 protected:
  // Runs the action on a second thread, leaving this one free to turn the loop until the action is
  // done.
  std::expected<std::optional<fs::path>, std::string> save_as() {
    auto done =
        std::async(std::launch::async, [&] { return save_with_dialog(app(), image_, settings_); });
    // A wait of zero seconds just polls the future, so the loop is never blocked by it. Should the
    // draining give up early, get() below still waits for the action to finish.
    loop().drain_until(
        [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return done.get();
  }
};

TEST_F(SaveAsTest, ProposesTheNameAndBothFilters) {
  // An empty answer stands for a cancelled dialog. That is no error: the result is a success
  // holding no path.
  dialogs().next_save_answer = std::optional<std::string>();
  auto cancelled = save_as();
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->has_value());
  const SaveRequest& request = dialogs().save_requests.at(0);
  EXPECT_EQ(request.initial_folder, settings_.saveFolder);
  EXPECT_EQ(request.initial_name, "shot.png");
  ASSERT_EQ(request.filters.size(), 2u);
  EXPECT_EQ(request.filters[0].name, "PNG image");
  EXPECT_THAT(request.filters[1].extensions, ElementsAre("jpg", "jpeg"));
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE(toasts().empty());
}

TEST_F(SaveAsTest, TheChosenNameDecidesTheFormat) {
  fs::path folder = data_folder().parent_path() / "chosen";
  struct Case {
    const char* typed;
    const char* format;
    const char* written;
    const char* magic;
  };
  // A name without an extension gets the one from the settings, and the leading dot of ".hidden"
  // does not count as one. A known extension overrides the settings, so photo.jpg is a JPEG
  // although png is set. An unknown one is kept in the name, but the content is PNG even with jpg
  // set.
  const Case cases[] = {
      {"plain", "jpg", "plain.jpg", "jpg"},
      {".hidden", "png", ".hidden.png", "png"},
      {"photo.jpg", "png", "photo.jpg", "jpg"},
      {"odd.bmp", "jpg", "odd.bmp", "png"},
  };
  for (const auto& c : cases) {
    settings_.format = c.format;
    dialogs().next_save_answer = std::optional<std::string>((folder / c.typed).string());
    auto saved = save_as();
    ASSERT_TRUE(saved && saved->has_value()) << c.typed;
    EXPECT_EQ(**saved, folder / c.written);
    EXPECT_EQ(magic_of(**saved), c.magic) << c.typed;
  }
  // All four cases were written, each with a history entry of its own.
  EXPECT_EQ(history().size(), 4u);
}

// The dialog only asked about replacing the name as typed; the completed name is put to the
// user again, so the dialog asks before an existing file there is replaced.
TEST_F(SaveAsTest, ANameCompletedOntoAnExistingFileIsAskedAgain) {
  const fs::path folder = data_folder().parent_path() / "chosen";
  fs::create_directories(folder);
  const fs::path existing = folder / "report.png";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // save. It is not image data, so magic_of says "other" for as long as the file is untouched.
  std::ofstream(existing) << "keep";

  // The first answer is completed to report.png, which exists, so a second dialog opens; the empty
  // answer cancels that one.
  dialogs().save_answers = {std::optional<std::string>((folder / "report").string()),
                            std::optional<std::string>()};
  auto cancelled = save_as();
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->has_value());
  ASSERT_EQ(dialogs().save_requests.size(), 2u);
  EXPECT_EQ(dialogs().save_requests[1].initial_folder, folder.string());
  EXPECT_EQ(dialogs().save_requests[1].initial_name, "report.png");
  // Still the old text: cancelling the second dialog leaves the file as it was.
  EXPECT_EQ(magic_of(existing), "other");
  EXPECT_THAT(files_in(folder), ElementsAre("report.png"));
  EXPECT_TRUE(toasts().empty());

  // Confirmed under its full name (the dialog asked about replacing it): written.
  dialogs().save_answers = {std::optional<std::string>((folder / "report").string()),
                            std::optional<std::string>(existing.string())};
  auto replaced = save_as();
  ASSERT_TRUE(replaced && replaced->has_value());
  EXPECT_EQ(**replaced, existing);
  EXPECT_EQ(magic_of(existing), "png");
  // Two requests from the cancelled round and two from this one. The full name chosen the second
  // time needs no completing, so no third dialog follows.
  EXPECT_EQ(dialogs().save_requests.size(), 4u);

  // A completed name that is free is written at once.
  dialogs().next_save_answer = std::optional<std::string>((folder / "fresh").string());
  auto fresh = save_as();
  ASSERT_TRUE(fresh && fresh->has_value());
  EXPECT_EQ(**fresh, folder / "fresh.png");
  // Just one more request than before: nothing called fresh.png existed, so there was nothing to
  // ask again.
  EXPECT_EQ(dialogs().save_requests.size(), 5u);
}

}  // namespace
}  // namespace pictavo::testing
