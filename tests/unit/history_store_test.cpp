/*
 * Tests the history store directly, without commands or a main loop, on a data folder inside a
 * temporary folder. Most tests put a history.json in place, by hand or with save_history, then
 * append or look up an item and read the file back with load_history. Reading is forgiving: a
 * missing, damaged or unreadable file counts as an empty history and is left as it is. Appending
 * reads, changes and rewrites the file under a HistoryLock, puts the new item first, and keeps a
 * copy of damaged content before replacing it.
 */
#include "history/history_store.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "core_fixture.h"
#include "lib/durable_file.h"
#include "temp_folder.h"

namespace pictavo {

// Found by argument-dependent lookup, so it has to stay in the namespace of HistoryItem; it makes
// failed comparisons readable.
static void PrintTo(const HistoryItem& item, std::ostream* out) {
  *out << history_item_to_json(item).dump();
}

namespace testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The day and the time since midnight are in UTC and the offset is kept beside them: 8h with an
// offset of 1h is written as 09:00+01:00. A negative time reaches back into the day before.
LocalTimestamp at(sys_days day, nanoseconds since_midnight, seconds offset) {
  return {sys_time<nanoseconds>(day) + since_midnight, offset};
}

// Binary mode keeps the bytes as given. A failed open goes unreported, so the folder has to exist
// before the call.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The folder must exist, or the iterator throws. Directory order is unspecified, hence the sort.
std::vector<fs::path> damaged_copies(const fs::path& folder) {
  std::vector<fs::path> copies;
  for (auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("history.json.damaged-")) {
      copies.push_back(entry.path());
    }
  }
  std::ranges::sort(copies);
  return copies;
}

// Gives each test its own folder and its own lock, so a poisoned lock or a damaged file does not
// reach the next test. The data folder is not created here: tests that write into it first must
// create it themselves.
class HistoryStoreTest : public ::testing::Test {
 protected:
  fs::path data() const { return root_.path() / "data"; }
  fs::path file() const { return data() / "history.json"; }
  std::expected<HistoryItem, std::string> append(const fs::path& image, std::uint32_t width = 640,
                                                 std::uint32_t height = 480) {
    return append_history(data(), lock_, image, width, height);
  }
  std::vector<HistoryItem> items() { return load_history(file()); }

  TempFolder root_;
  HistoryLock lock_;
};

TEST(CreatedAt, FractionAndOffsetForms) {
  const sys_days day = 2025y / March / 7;
  struct Case {
    LocalTimestamp when;
    const char* text;
  };
  // The fraction takes 0, 3, 6 or 9 digits, the fewest that lose nothing: 120ms gives .120, while
  // 123456700ns needs all nine because of its last 700ns. An offset can change the date: 03:00 UTC
  // on 1 January less 5h30 is 21:30 on 31 December. With 19min 32s, the offset is rounded to 20
  // minutes and the clock time follows it, so 12:20:00+00:20 is still 12:00 UTC.
  const Case cases[] = {
      {at(day, 8h + 5min + 2s + 123456700ns, 1h), "2025-03-07T09:05:02.123456700+01:00"},
      {at(day, 8h + 5min + 2s, 1h), "2025-03-07T09:05:02+01:00"},
      {at(day, 8h + 5min + 2s + 120ms, 1h), "2025-03-07T09:05:02.120+01:00"},
      {at(day, 8h + 5min + 2s + 123456us, 1h), "2025-03-07T09:05:02.123456+01:00"},
      {at(day, 8h + 5min + 2s + 1ns, 1h), "2025-03-07T09:05:02.000000001+01:00"},
      {at(day, 9h + 5min + 2s + 7ms, 0s), "2025-03-07T09:05:02.007+00:00"},
      // Offsets that move the date, either way.
      {at(2025y / January / 1, 3h, -(5h + 30min)), "2024-12-31T21:30:00-05:30"},
      {at(2024y / December / 31, 23h, 14h), "2025-01-01T13:00:00+14:00"},
      // Offsets with seconds (historic zones) are rounded; the text still names the instant.
      {at(day, 12h, 19min + 32s), "2025-03-07T12:20:00+00:20"},
      // Before 1970 the fraction still counts forward from the second.
      {at(1970y / January / 1, -500ms, 0s), "1969-12-31T23:59:59.500+00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_created_at(c.when), c.text) << c.text;
}

TEST_F(HistoryStoreTest, FirstAppendCreatesTheFolderAndTheFile) {
  ASSERT_FALSE(fs::exists(data()));
  const LocalTimestamp fixed = at(2025y / March / 7, 8h + 5min + 2s + 123ms, 1h);
  // The last argument replaces the clock, which lets createdAt be compared exactly: 08:05:02.123
  // UTC plus one hour. The image is not created by the test; recording a path does not require it
  // here.
  auto item = append_history(data(), lock_, "/home/ada/Pictures/shot.png", 1920, 1080,
                             [&] { return fixed; });
  ASSERT_TRUE(item) << item.error();
  // The pattern is that of a random (version 4) UUID: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      item->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << item->id;
  EXPECT_EQ(item->path, "/home/ada/Pictures/shot.png");
  EXPECT_EQ(item->width, 1920u);
  EXPECT_EQ(item->height, 1080u);
  EXPECT_EQ(item->createdAt, "2025-03-07T09:05:02.123+01:00");
  EXPECT_THAT(items(), ElementsAre(*item));
}

TEST_F(HistoryStoreTest, FileBytesAreExact) {
  const HistoryItem first{"0b1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3", "/tmp/a \"b\".png", 3, 4,
                          "2025-03-07T09:05:02+01:00"};
  // Holds the edge values: the largest 32-bit width, a height of zero, a letter outside ASCII that
  // is written unescaped, and a one-digit fraction that the formatter would not produce but that
  // must survive as plain text.
  const HistoryItem second{"11111111-2222-4333-8444-555555555555", "/tmp/ü.jpg", 4294967295u, 0,
                           "2025-03-07T09:05:01.5+01:00"};
  struct Case {
    std::vector<HistoryItem> items;
    const char* text;
  };
  // Fixes the whole layout: two-space indent, the order of the members, and no newline at the end.
  const Case cases[] = {
      {{}, "[]"},
      {{first}, R"([
  {
    "id": "0b1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3",
    "path": "/tmp/a \"b\".png",
    "width": 3,
    "height": 4,
    "createdAt": "2025-03-07T09:05:02+01:00"
  }
])"},
      {{first, second}, R"([
  {
    "id": "0b1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3",
    "path": "/tmp/a \"b\".png",
    "width": 3,
    "height": 4,
    "createdAt": "2025-03-07T09:05:02+01:00"
  },
  {
    "id": "11111111-2222-4333-8444-555555555555",
    "path": "/tmp/ü.jpg",
    "width": 4294967295,
    "height": 0,
    "createdAt": "2025-03-07T09:05:01.5+01:00"
  }
])"},
  };
  fs::create_directories(data());
  for (const Case& c : cases) {
    // The same path is saved again for each case, so each save must replace the earlier content
    // completely.
    ASSERT_TRUE(save_history(file(), c.items));
    EXPECT_EQ(read_whole_file(file()).value(), c.text);
    EXPECT_EQ(items(), c.items);
  }
}

TEST_F(HistoryStoreTest, WhatReadsAsAHistory) {
  const HistoryItem item{"id-1", "/p.png", 1, 2, "t"};
  struct Case {
    const char* text;
    bool reads;  // as the one item above; otherwise as empty
  };
  // Member order, spacing and unknown members such as thumb do not matter. Everything else is
  // strict, and one bad item empties the whole list: a missing member, a wrong type, a negative or
  // fractional width, 4294967296 (one more than 32 bits hold), an object in place of the array, or
  // more text after it.
  const Case cases[] = {
      {R"([{"id":"id-1","path":"/p.png","width":1,"height":2,"createdAt":"t"}])", true},
      {"\n[ {\"createdAt\" : \"t\", \"height\":2,\t\"width\":1, \"path\":\"/p.png\", "
       "\"id\":\"id-1\", \"thumb\": [1]} ]\n",
       true},
      {"not json", false},
      {R"([{"id":"id-1","path":"/p.png","width":1,"height":2}])", false},
      {R"([{"id":"id-1","path":"/p.png","width":-1,"height":2,"createdAt":"t"}])", false},
      {R"([{"id":"id-1","path":"/p.png","width":1.5,"height":2,"createdAt":"t"}])", false},
      {R"([{"id":"id-1","path":"/p.png","width":4294967296,"height":2,"createdAt":"t"}])", false},
      {R"([{"id":1,"path":"/p.png","width":1,"height":2,"createdAt":"t"}])", false},
      {R"([{"id":"id-1","path":null,"width":1,"height":2,"createdAt":"t"}])", false},
      {R"({"id":"id-1","path":"/p.png","width":1,"height":2,"createdAt":"t"})", false},
      {R"([{"id":"id-1","path":"/p.png","width":1,"height":2,"createdAt":"t"}, 5])", false},
      {R"([{"id":"id-1","path":"/p.png","width":1,"height":2,"createdAt":"t"}] [])", false},
  };
  fs::create_directories(data());
  for (auto [text, reads] : cases) {
    write_file(file(), text);
    EXPECT_EQ(items(), reads ? std::vector<HistoryItem>{item} : std::vector<HistoryItem>{}) << text;
  }
  // Neither a missing file nor a folder in its place is an error to the reader.
  EXPECT_TRUE(load_history(data() / "missing.json").empty());
  EXPECT_TRUE(load_history(data()).empty());  // a folder
}

TEST_F(HistoryStoreTest, BeyondTheLimitTheOldestRecordGoesAndItsFileStays) {
  fs::create_directories(data());
  const fs::path oldest_image = root_.path() / "oldest.png";
  write_file(oldest_image, "png");
  std::vector<HistoryItem> full;
  // Fills the history exactly to its limit of 500, from id-0 as the newest to id-499 as the
  // oldest.
  for (int i = 0; i < 500; ++i) {
    full.push_back({fmt::format("id-{}", i), fmt::format("/shots/{}.png", i), 1, 1, "t"});
  }
  // The record about to fall off points at a real file, so the last check can tell whether
  // dropping a record touches its image.
  full.back().path = oldest_image.string();
  ASSERT_TRUE(save_history(file(), full));

  auto added = append("/shots/new.png");
  ASSERT_TRUE(added) << added.error();
  auto after = items();
  ASSERT_EQ(after.size(), 500u);
  EXPECT_EQ(after.front(), *added);
  // The new item pushed the others back one place: id-0 is now second, id-498 is last and id-499
  // is gone.
  EXPECT_EQ(after[1].id, "id-0");
  EXPECT_EQ(after.back().id, "id-498");
  EXPECT_TRUE(fs::exists(oldest_image));
}

TEST_F(HistoryStoreTest, DamagedFileReadsEmptyIsKeptAsideAndReplacedByTheNewItem) {
  fs::create_directories(data());
  const char* damaged[] = {
      "{ this is not JSON",
      R"([{"id":"a","path":"/a.png","width":1,"height":1}])",  // no createdAt
  };
  for (const char* text : damaged) {
    write_file(file(), text);
    EXPECT_TRUE(items().empty()) << text;
    // Reading alone changes nothing.
    EXPECT_EQ(read_whole_file(file()).value(), text);
    // Appending is what sets the damaged text aside; the new history then starts with this single
    // item.
    auto added = append("/shots/new.png");
    ASSERT_TRUE(added) << added.error();
    EXPECT_THAT(items(), ElementsAre(*added)) << text;
  }
  // One copy per damaged file, each with what that file held, none overwritten.
  auto copies = damaged_copies(data());
  // The two appends may come right after each other, so the names of the copies must differ even
  // then.
  ASSERT_EQ(copies.size(), std::size(damaged));
  // Compared as a set because the order of the copies' names need not be the order in which they
  // were made.
  std::set<std::string> kept;
  for (auto& copy : copies) kept.insert(read_whole_file(copy).value());
  EXPECT_EQ(kept, (std::set<std::string>{damaged[0], damaged[1]}));
}

TEST_F(HistoryStoreTest, NothingToLoseMeansNoCopy) {
  fs::create_directories(data());
  // An empty file and one with nothing but white space do not parse as a history either, but hold
  // nothing worth keeping.
  for (const char* text : {"", " \n"}) {
    write_file(file(), text);
    ASSERT_TRUE(append("/shots/new.png"));
  }
  ASSERT_TRUE(append("/shots/newer.png"));  // a valid file is no damage either
  EXPECT_TRUE(damaged_copies(data()).empty());
}

TEST_F(HistoryStoreTest, ConcurrentAppendsLoseNothing) {
  // Four threads with 100 items each make 400, below the limit of 500, so a missing item means a
  // lost update and not one dropped for age.
  std::vector<std::vector<HistoryItem>> added(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < added.size(); ++t) {
    // Each thread appends to its own inner vector and the outer one is not resized, so this
    // bookkeeping needs no lock. The threads share just the store and its HistoryLock.
    threads.emplace_back([this, t, &added] {
      for (int i = 0; i < 100; ++i) {
        auto item = append(fmt::format("/shots/{}-{}.png", t, i));
        // Inside the lambda a failed assertion ends this thread's work, not the test; the final
        // count then shows the gap.
        ASSERT_TRUE(item) << item.error();
        added[t].push_back(*item);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const auto stored = items();
  std::set<std::string> stored_ids;
  for (const auto& item : stored) stored_ids.insert(item.id);
  EXPECT_EQ(stored_ids.size(), stored.size()) << "ids repeat";
  for (const auto& per_thread : added) {
    for (const auto& item : per_thread) EXPECT_TRUE(stored_ids.contains(item.id)) << item.path;
    // Each thread's items appear newest first, in the order it added them.
    std::vector<std::string> order;
    // Picks one thread's items out of the interleaved history. Their order must be the reverse of
    // the order in which that thread added them.
    for (const auto& item : stored) {
      if (std::ranges::find(per_thread, item) != per_thread.end()) order.push_back(item.path);
    }
    std::vector<std::string> expected;
    for (auto it = per_thread.rbegin(); it != per_thread.rend(); ++it) expected.push_back(it->path);
    EXPECT_EQ(order, expected);
  }
  EXPECT_EQ(stored.size(), 400u);
}

TEST_F(HistoryStoreTest, PoisonedLockRefusesAndLeavesTheFile) {
  ASSERT_TRUE(append("/shots/a.png"));
  const std::string before = read_whole_file(file()).value();
  poison(lock_);
  // The refusal comes before any write, so the file keeps its exact bytes.
  EXPECT_EQ(append("/shots/b.png"), std::unexpected(std::string("History lock poisoned")));
  EXPECT_EQ(read_whole_file(file()).value(), before);
}

TEST_F(HistoryStoreTest, PathsThatAreNotUtf8AreRecordedWithReplacementCharacters) {
  // Three kinds of bytes: a lone 0xE9, a valid four-byte character, and a three-byte sequence cut
  // off after two bytes. The valid one is kept; each broken byte becomes its own replacement
  // character, so the cut-off sequence yields two.
  auto item = append(std::string("/shots/caf\xe9-\xf0\x9f\x93\xb7-\xe2\x82.png"));
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->path, "/shots/caf\uFFFD-\U0001F4F7-\uFFFD\uFFFD.png");
  EXPECT_THAT(items(), ElementsAre(*item));
}

TEST_F(HistoryStoreTest, WriteFailuresNameTheirPath) {
  // A folder where the file should be: nothing can replace it.
  fs::create_directories(file() / "occupied");
  auto failed = append("/shots/b.png");
  // Stops here on an unexpected success, since error() may be read only when there is no value.
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), HasSubstr(file().string()));
  EXPECT_TRUE(fs::exists(file() / "occupied"));

  // A file where the data folder should be.
  write_file(root_.path() / "plain", "");
  // The parent of the data folder is a plain file, so the folder cannot be created, and the
  // message must name that folder's path.
  auto no_folder = append_history(root_.path() / "plain" / "data", lock_, "/x.png", 1, 1);
  ASSERT_FALSE(no_folder);
  EXPECT_THAT(no_folder.error(), HasSubstr((root_.path() / "plain" / "data").string()));
}

TEST_F(HistoryStoreTest, LookupMatchesTheIdExactlyAndTakesTheFirst) {
  fs::create_directories(data());
  // Two records share an id, and the earlier one in the file must win. The others differ in case,
  // in a trailing space or in length, so a looser comparison would find the wrong item.
  const std::vector<HistoryItem> stored = {{"abc", "/first.png", 1, 1, "t"},
                                           {"ABC", "/upper.png", 1, 1, "t"},
                                           {"abc", "/second.png", 1, 1, "t"}};
  ASSERT_TRUE(save_history(file(), stored));
  struct Case {
    const char* id;
    const char* path;  // nullptr: not found
  };
  for (auto [id, path] : {Case{"abc", "/first.png"}, Case{"ABC", "/upper.png"},
                          Case{"abc ", nullptr}, Case{"", nullptr}, Case{"ab", nullptr}}) {
    auto found = find_history_item(data(), id);
    if (path) {
      ASSERT_TRUE(found) << id;
      EXPECT_EQ(found->path, path);
    } else {
      EXPECT_EQ(found, std::unexpected(std::string("History item not found"))) << id;
    }
  }
  // With no file the history counts as empty, so the lookup reports an unknown item and not a read
  // error.
  fs::remove(file());
  EXPECT_EQ(find_history_item(data(), "abc"),
            std::unexpected(std::string("History item not found")));
}

}  // namespace
}  // namespace testing
}  // namespace pictavo
