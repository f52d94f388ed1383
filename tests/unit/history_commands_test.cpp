/*
 * Runs the history commands through the fixture's call() and compares the JSON reply with what is
 * left on disk, on the fixture's clipboard and in its record of opened and revealed paths. A test
 * first writes image files and records them with append_history, then names an item by its id in a
 * command's arguments. Expected histories are read again from history.json, so they prove what was
 * saved and not what a command held in memory. Records are stored newest first, which is why
 * expected lists run opposite to the order of recording.
 */
#include "history/history_commands.h"

#include <gmock/gmock.h>

#include <atomic>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "core_fixture.h"
#include "lib/durable_file.h"
#include "output/jpeg_encoder.h"

namespace pictavo {

// Must sit in the namespace of HistoryItem, where GoogleTest finds it by argument-dependent
// lookup; failed comparisons then print JSON instead of raw bytes. Being static, it stays private
// to this source file.
static void PrintTo(const HistoryItem& item, std::ostream* out) {
  *out << history_item_to_json(item).dump();
}

namespace testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Json = nlohmann::json;

class HistoryCommandsTest : public CoreTest {
 protected:
  // shots_ has its initializer in the class, so it is set before this body uses it.
  HistoryCommandsTest() { fs::create_directories(shots_); }

  // A file in a folder whose name has spaces, recorded in the history.
  HistoryItem recorded(const std::string& name, const std::string& bytes = "image") {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the file is recorded.
    std::ofstream(shots_ / name, std::ios::binary) << bytes;
    auto item = append_history(app(), shots_ / name, 16, 8);
    // ASSERT_TRUE returns without a value and cannot be used in a function that returns an item. A
    // failed append is reported here and the caller goes on with a blank item.
    EXPECT_TRUE(item) << item.error();
    return item.value_or(HistoryItem{});
  }

  // Loads the file without taking the history lock, so it also works after a test has poisoned
  // that lock.
  std::vector<HistoryItem> history() { return load_history(data_folder() / "history.json"); }

  // A file that cannot be read gives empty text, which differs from the "[]" of a saved empty
  // history.
  std::string history_text() {
    return read_whole_file(data_folder() / "history.json").value_or("");
  }

  CommandReply with_id(const std::string& command, const std::string& id) {
    return call("history", command, Json{{"id", id}}.dump());
  }

  // A failed command carries its message as a JSON string; any other JSON type makes get() throw
  // and fails the test.
  static std::string error_of(const CommandReply& reply) {
    EXPECT_FALSE(reply.ok) << reply.json;
    return Json::parse(reply.json).get<std::string>();
  }

  const fs::path shots_ = data_folder().parent_path() / "my shots";
};

TEST_F(HistoryCommandsTest, FirstListingCreatesAnEmptyHistory) {
  auto reply = call("history", "list_history");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "[]");
  // Compares the raw text because history() would be empty for a missing file too; this proves the
  // file was written.
  EXPECT_EQ(history_text(), "[]");
}

TEST_F(HistoryCommandsTest, ListingDropsItemsWhoseFileIsGoneForGood) {
  const HistoryItem first = recorded("first.png");
  const HistoryItem gone = recorded("gone.png");
  const HistoryItem last = recorded("last.jpg");
  fs::remove(gone.path);

  auto reply = call("history", "list_history");
  ASSERT_TRUE(reply.ok) << reply.json;
  // Parsed as ordered_json to keep the members in the order they were sent; plain json sorts its
  // keys and would hide a change of order.
  auto listed = nlohmann::ordered_json::parse(reply.json);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], history_item_to_json(last));
  EXPECT_EQ(listed[1], history_item_to_json(first));
  std::vector<std::string> keys;
  for (auto& member : listed[0].items()) keys.push_back(member.key());
  EXPECT_THAT(keys, ElementsAre("id", "path", "width", "height", "createdAt"));
  // The listing has also rewritten the file without the lost item, which is why the file's return
  // below changes nothing.
  EXPECT_THAT(history(), ElementsAre(last, first));

  // A file that comes back later does not bring its record back.
  std::ofstream(gone.path) << "again";
  EXPECT_THAT(*list_history(app()), ElementsAre(last, first));
}

TEST_F(HistoryCommandsTest, ItemsOnAnAbsentDriveStayOnRecordUnlisted) {
  const fs::path drive = data_folder().parent_path() / "drive";
  fs::create_directories(drive / "shots");
  std::ofstream(drive / "shots" / "away.png") << "image";
  auto away = append_history(app(), drive / "shots" / "away.png", 16, 8);
  ASSERT_TRUE(away) << away.error();
  const HistoryItem here = recorded("here.png");

  // Renaming the drive takes the image's parent folder away as well, while the test above removes
  // just the file and leaves its folder in place.
  fs::rename(drive, data_folder().parent_path() / "unplugged");
  EXPECT_THAT(*list_history(app()), ElementsAre(here));
  EXPECT_THAT(history(), ElementsAre(here, *away));

  fs::rename(data_folder().parent_path() / "unplugged", drive);
  EXPECT_THAT(*list_history(app()), ElementsAre(here, *away));
}

// The history file may sit on a slow drive: its commands must leave the main thread free.
TEST_F(HistoryCommandsTest, HistoryFileWorkRunsOffTheMainThread) {
  recorded("a.png");
  for (const std::string command : {"list_history", "delete_history_item"}) {
    // Two signals order the threads: locked says the holder has the history, main_free says the
    // call below has returned.
    std::promise<void> locked;
    std::promise<void> main_free;
    std::atomic<bool> waited_out = false;
    // Holds the history while the command starts; a command run on the main thread would
    // block the call below until the holder gives up.
    std::thread holder([&] {
      auto guard = app().history.lock();
      locked.set_value();
      // Normally ends as soon as main_free is set. If the call blocks on the lock, this times out
      // after 20 seconds, notes it and releases the guard, so the test fails instead of hanging.
      if (main_free.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        waited_out = true;
      }
    });
    // Without this wait the command could take the lock before the holder and the test would prove
    // nothing.
    locked.get_future().wait();
    std::promise<CommandReply> answer;
    // The id matches no item, so the delete succeeds without any file to remove, and the same
    // arguments serve both commands.
    windows().call("history", command, Json{{"id", "none"}}.dump(), {},
                   [&answer](CommandReply reply) { answer.set_value(std::move(reply)); });
    main_free.set_value();
    // Joined before the assertion below, which may return early: destroying a thread that is still
    // joinable ends the program.
    holder.join();
    auto reply = answer.get_future();
    // The answer arrives through the main loop, so the loop has to be run until the promise is
    // filled.
    ASSERT_TRUE(loop().drain_until(
        [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(reply.get().ok) << command;
    EXPECT_FALSE(waited_out) << command << " held the main thread";
  }
}

TEST_F(HistoryCommandsTest, DeleteDropsTheRecordThenTheFile) {
  const HistoryItem kept = recorded("kept.png");
  const HistoryItem deleted = recorded("deleted.png");
  // An image that has already vanished must not make the deletion fail.
  const HistoryItem already_gone = recorded("already gone.png");
  fs::remove(already_gone.path);

  for (const HistoryItem& item : {deleted, already_gone}) {
    auto reply = with_id("delete_history_item", item.id);
    EXPECT_TRUE(reply.ok) << item.path << ": " << reply.json;
    EXPECT_EQ(reply.json, "null");
    EXPECT_FALSE(fs::exists(item.path)) << item.path;
  }
  EXPECT_THAT(history(), ElementsAre(kept));

  // An id of no item: nothing but the rewrite of the file.
  for (const std::string& id : {std::string("no-such-id"), kept.path, kept.id + " "}) {
    auto reply = with_id("delete_history_item", id);
    EXPECT_TRUE(reply.ok) << id;
    EXPECT_EQ(reply.json, "null") << id;
  }
  EXPECT_THAT(history(), ElementsAre(kept));
  EXPECT_TRUE(fs::exists(kept.path));
}

TEST_F(HistoryCommandsTest, FileThatCannotBeDeletedFailsAfterTheRecordIsGone) {
  const fs::path folder = shots_ / "a folder.png";
  // A folder with something in it cannot be removed by a plain file deletion, which gives a
  // failure that does not depend on file permissions.
  fs::create_directories(folder / "inside");
  auto item = append_history(app(), folder, 1, 1);
  ASSERT_TRUE(item) << item.error();

  EXPECT_EQ(error_of(with_id("delete_history_item", item->id)), "Directory not empty");
  // The record is dropped before the file is tried, so the failure leaves a file without a record,
  // not a record the user has just deleted.
  EXPECT_THAT(history(), IsEmpty());
}

TEST_F(HistoryCommandsTest, CopyPutsTheDecodedImageOnTheClipboard) {
  RgbaImage translucent{16, 8, {}};
  // The pixels go in with alpha 3, but JPEG stores no alpha, so a decoded copy has to come back
  // fully opaque. The upper-case extension below must be accepted too.
  for (int i = 0; i < 16 * 8; ++i)
    translucent.pixels.insert(translucent.pixels.end(), {9, 9, 9, 3});
  auto jpeg = encode_jpeg(translucent, 90);
  const HistoryItem item = recorded("shot 1.JPG", std::string(jpeg->begin(), jpeg->end()));

  auto reply = with_id("copy_history_item", item.id);
  EXPECT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, "null");
  std::lock_guard lock(clipboard().mutex);
  ASSERT_TRUE(clipboard().image);
  EXPECT_EQ(clipboard().image->width, 16u);
  EXPECT_EQ(clipboard().image->height, 8u);
  ASSERT_EQ(clipboard().image->pixels.size(), 16u * 8u * 4u);
  // Alpha is the fourth byte of each pixel: indexes 3, 7 and so on up to 511 of the 16 * 8 * 4 =
  // 512 bytes.
  for (std::size_t i = 3; i < clipboard().image->pixels.size(); i += 4) {
    EXPECT_EQ(clipboard().image->pixels[i], 255) << i;
  }
  EXPECT_FALSE(clipboard().png.empty());
  EXPECT_EQ(history(), std::vector<HistoryItem>{item});
}

TEST_F(HistoryCommandsTest, CopyFailuresLeaveTheClipboardAlone) {
  const HistoryItem missing = recorded("missing.png");
  fs::remove(missing.path);
  const HistoryItem bitmap = recorded("shot.bmp", "BM");
  const HistoryItem unnamed = recorded("shot", "\x89PNG");
  // Has the full PNG signature and the matching extension, so it gets as far as the PNG decoder
  // and fails there with that decoder's own message.
  const HistoryItem damaged = recorded("damaged.png", "\x89PNG\r\n\x1a\n and no more");
  struct Case {
    std::string id;
    std::string starts;
  };
  for (const auto& c :
       {Case{missing.id, "No such file or directory"}, Case{"no-such-id", "History item not found"},
        Case{bitmap.id, "Cannot decode shot.bmp: "}, Case{unnamed.id, "Cannot decode shot: "},
        Case{damaged.id, "PNG decoding failed: "}}) {
    EXPECT_THAT(error_of(with_id("copy_history_item", c.id)), StartsWith(c.starts)) << c.starts;
  }
  EXPECT_FALSE(clipboard().image);

  // This image decodes, so the one thing left to fail is the clipboard itself.
  RgbaImage pixel{1, 1, {1, 2, 3, 4}};
  const HistoryItem fine = recorded("fine.jpg", [&] {
    auto jpeg = encode_jpeg(pixel, 90);
    return std::string(jpeg->begin(), jpeg->end());
  }());
  clipboard().error = "the clipboard is held by another program";
  EXPECT_EQ(error_of(with_id("copy_history_item", fine.id)),
            "Clipboard error: the clipboard is held by another program");
}

TEST_F(HistoryCommandsTest, OpenAndRevealPassThePathAsOneArgument) {
  const HistoryItem item = recorded("shot with spaces.png");
  const HistoryItem gone = recorded("gone.png");
  fs::remove(gone.path);

  EXPECT_EQ(with_id("open_history_item", item.id).json, "null");
  EXPECT_EQ(with_id("reveal_in_folder", item.id).json, "null");
  // Revealing does not check that the file is still there.
  EXPECT_EQ(with_id("reveal_in_folder", gone.id).json, "null");
  // One list element holding the whole path shows that the spaces did not split it.
  EXPECT_THAT(desktop().opened, ElementsAre((shots_ / "shot with spaces.png").string()));
  EXPECT_THAT(desktop().revealed, ElementsAre(item.path, gone.path));

  for (const char* command : {"open_history_item", "reveal_in_folder"}) {
    EXPECT_EQ(error_of(with_id(command, "no-such-id")), "History item not found") << command;
  }
  desktop().error = "Failed to execute child process \"xdg-open\"";
  for (const char* command : {"open_history_item", "reveal_in_folder"}) {
    EXPECT_EQ(error_of(with_id(command, item.id)), *desktop().error) << command;
  }
  // The counts are still those of the successful calls, one open and two reveals: neither unknown
  // ids nor failed launches were added.
  EXPECT_EQ(desktop().opened.size(), 1u);
  EXPECT_EQ(desktop().revealed.size(), 2u);
}

TEST_F(HistoryCommandsTest, PoisonedLockStopsOnlyTheCommandsThatChangeTheFile) {
  const HistoryItem item = recorded("shot.png");
  poison(app().history);
  // Listing needs the lock as well, since it may rewrite the file to drop lost items.
  EXPECT_EQ(error_of(call("history", "list_history")), "History lock poisoned");
  EXPECT_EQ(error_of(with_id("delete_history_item", item.id)), "History lock poisoned");
  // The deletion gave up at the lock, before it touched the image.
  EXPECT_TRUE(fs::exists(item.path));
  // Lookups take no lock.
  EXPECT_TRUE(with_id("reveal_in_folder", item.id).ok);
  EXPECT_EQ(history(), std::vector<HistoryItem>{item});
}

}  // namespace
}  // namespace testing
}  // namespace pictavo
