/*
 * Checks the replies to image requests, where a path leads to a captured frame, a pinned image or
 * a recorded history file, and the route found is turned into status, headers and body. The
 * fixture stores one frame and one pin in the app's locked maps, and history tests append their
 * own items. Most tests run lookup and reply directly on the test thread; the last goes through
 * the window handler to see which thread answers.
 */
#include "lib/image_scheme.h"

#include <gmock/gmock.h>

#include <fstream>

#include "core_fixture.h"
#include "history/history_store.h"

namespace pictavo::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

class ImageSchemeTest : public CoreTest {
 protected:
  void SetUp() override {
    Frame frame;
    // 3 x 2 pixels of four bytes make the 24 bytes, each of value 7, that the tests expect as the
    // body.
    frame.pixels = {3, 2, PixelBytes(24, 7)};
    (*app().capture.frames.lock())->emplace("overlay-0", std::move(frame));
    (*app().capture.pins.lock())->emplace("pin-1", RgbaImage{1, 1, {1, 2, 3, 255}});
  }
  // Joins the two steps of a request, finding the route in the app's state and building the reply
  // from it.
  SchemeReply get(std::string_view path) { return image_reply(lookup_image_route(app(), path)); }
};

TEST_F(ImageSchemeTest, ServesStoredPixelsWithTheirHeaders) {
  const Headers octets = {{"Content-Type", "application/octet-stream"},
                          {"Access-Control-Allow-Origin", "*"},
                          {"Cache-Control", "no-store"}};
  struct Case {
    const char* path;
    std::size_t size;
  };
  // The number of leading slashes makes no difference: none, one and three all reach the same
  // frame.
  for (auto [path, size] : {Case{"/frame/overlay-0", 24}, Case{"frame/overlay-0", 24},
                            Case{"///frame/overlay-0", 24}, Case{"/pin/pin-1", 4}}) {
    auto reply = get(path);
    EXPECT_EQ(reply.status, 200) << path;
    EXPECT_EQ(reply.headers, octets) << path;
    EXPECT_EQ(reply.body.size(), size) << path;
  }
  // The stored frame stays for further requests and the finish step.
  EXPECT_EQ(get("/frame/overlay-0").body, std::string(24, '\7'));
}

TEST_F(ImageSchemeTest, FailuresAnswer404WithTheirText) {
  struct Case {
    const char* path;
    const char* text;
  };
  // Labels are compared as they arrive, without percent-decoding, so "overlay-0%20" is an unknown
  // frame. An empty label is still a frame request, but "/pin" without a second slash matches no
  // route at all.
  for (auto [path, text] :
       {Case{"/frame/", "no frame"}, Case{"/frame/overlay-9", "no frame"},
        Case{"/frame/overlay-0%20", "no frame"}, Case{"/pin", "not found"},
        Case{"/foo", "not found"}, Case{"", "not found"}, Case{"/pin/pin-2", "no pin"},
        Case{"/hist/0b1c", "History item not found"}}) {
    auto reply = get(path);
    EXPECT_EQ(reply.status, 404) << path;
    EXPECT_EQ(reply.body, text) << path;
    EXPECT_EQ(reply.headers, (Headers{{"Access-Control-Allow-Origin", "*"}})) << path;
  }
}

TEST_F(ImageSchemeTest, HistoryRouteServesTheRecordedFileAsItIs) {
  struct Case {
    const char* name;
    const char* type;
  };
  // Every file starts with the same JPEG-like bytes, so the type can come from the name alone. The
  // match is case-sensitive and takes the last extension: "shot.JPG" and "shot.jpg.png" are both
  // served as image/png.
  for (auto [name, type] : {Case{"shot.jpg", "image/jpeg"}, Case{"shot.jpeg", "image/jpeg"},
                            Case{"shot.JPG", "image/png"}, Case{"shot.Jpeg", "image/png"},
                            Case{"shot.png", "image/png"}, Case{"shot.jpg.png", "image/png"},
                            Case{"shot", "image/png"}}) {
    const std::filesystem::path image = data_folder().parent_path() / name;
    // The explicit length of 13 carries the text past its NUL; without it the string would end
    // after two bytes.
    const std::string bytes = std::string("\xff\xd8\0 whatever ", 13) + name;  // NUL included
    std::ofstream(image, std::ios::binary) << bytes;
    auto item = append_history(app(), image, 2, 2);
    ASSERT_TRUE(item) << item.error();
    auto reply = get("/hist/" + item->id);
    EXPECT_EQ(reply.status, 200) << name;
    EXPECT_EQ(reply.headers, (Headers{{"Content-Type", type},
                                      {"Access-Control-Allow-Origin", "*"},
                                      {"Cache-Control", "no-store"}}))
        << name;
    EXPECT_EQ(reply.body, bytes) << name;
  }
}

TEST_F(ImageSchemeTest, HistoryFileThatCannotBeReadAnswersTheSystemsText) {
  // An item can be recorded for a file that does not exist. The lookup then succeeds and the
  // failure arises on reading, which is why the text differs from that of an unknown id.
  auto item = append_history(app(), data_folder().parent_path() / "gone.png", 2, 2);
  ASSERT_TRUE(item) << item.error();
  auto reply = get("/hist/" + item->id);
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "No such file or directory");
}

TEST_F(ImageSchemeTest, HistoryIdsAreLookedUpNeverFollowedAsPaths) {
  const std::filesystem::path image = data_folder().parent_path() / "shot.png";
  std::ofstream(image, std::ios::binary) << "png bytes";
  auto item = append_history(app(), image, 2, 2);
  ASSERT_TRUE(item) << item.error();
  // image.string() names a file that does exist, so an id followed as a path would be served and
  // show up here. The variants built on item->id show that a real id must match exactly, with
  // nothing before or after it.
  for (const std::string& id : {std::string("../../etc/passwd"), std::string("/etc/passwd"),
                                std::string("..%2Fhistory.json"), image.string(), "../" + item->id,
                                item->id + "/", item->id + "%20", std::string("")}) {
    auto reply = get("/hist/" + id);
    EXPECT_EQ(reply.status, 404) << id;
    EXPECT_EQ(reply.body, "History item not found") << id;
  }
}

TEST_F(ImageSchemeTest, FramesAreGoneAfterCancel) {
  // The call is made as window "overlay-0", the same label under which its frame is stored.
  EXPECT_TRUE(call("overlay-0", "cancel_capture").ok);
  EXPECT_EQ(get("/frame/overlay-0").body, "no frame");
}

// The frame and the pin are still stored, but neither can be reached through a poisoned lock, so
// the answer differs from that for a missing one.
TEST_F(ImageSchemeTest, PoisonedLocksAnswerLock) {
  poison(app().capture.frames);
  poison(app().capture.pins);
  EXPECT_EQ(get("/frame/overlay-0").body, "lock");
  EXPECT_EQ(get("/pin/pin-1").body, "lock");
}

TEST_F(ImageSchemeTest, RequestsAreAnsweredOffTheMainThread) {
  // The callback hands its thread id and reply over through the promise. future.get() waits for
  // them, which also keeps `answer` alive until the callback has set it.
  std::promise<std::pair<std::thread::id, SchemeReply>> answer;
  auto future = answer.get_future();
  windows().handlers().image("/frame/overlay-0", [&answer](SchemeReply reply) {
    answer.set_value({std::this_thread::get_id(), std::move(reply)});
  });
  auto [thread, reply] = future.get();
  EXPECT_TRUE(thread != std::this_thread::get_id());
  EXPECT_EQ(reply.status, 200);
}

}  // namespace
}  // namespace pictavo::testing
