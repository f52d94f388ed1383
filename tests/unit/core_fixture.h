#pragma once
// An App on the fake platform, with helpers to call commands the way a page would.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>

#include "lib/app.h"
#include "lib/startup.h"
#include "platform/fake/fake_platform.h"
#include "temp_folder.h"

namespace pictavo::testing {

inline App make_test_app(FakePlatform& fake, const std::filesystem::path& data_folder = {}) {
  return App(std::move(fake.platform), AppFolders{data_folder, {}, {}}, {"pictavo"});
}

class CoreTest : public ::testing::Test {
 protected:
  CoreTest() : fake_(make_fake_platform()), app_(make_test_app(fake_, data_.path() / "data")) {
    install_handlers(app_, nullptr);
  }
  // Workers may still wait for the main loop (a session asking for window state): keep it
  // running until the pool is down.
  ~CoreTest() override {
    auto stopped = std::async(std::launch::async, [this] { app_.tasks.shutdown(); });
    loop().drain_until(
        [&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        30000);
  }

  // Calls a command from the window `label` and waits for the answer, running the main
  // loop meanwhile as the real one would.
  CommandReply call(const std::string& label, const std::string& name,
                    const std::string& body = "{}",
                    std::map<std::string, std::string> headers = {}) {
    auto answer = std::make_shared<std::promise<CommandReply>>();
    auto future = answer->get_future();
    windows().call(label, name, body, std::move(headers),
                   [answer](CommandReply reply) { answer->set_value(std::move(reply)); });
    bool answered = loop().drain_until(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_TRUE(answered) << name << " never answered";
    return answered ? future.get() : CommandReply{false, "\"no answer\""};
  }

  void open_window(const std::string& label, bool visible = true) {
    WindowAttributes attributes;
    attributes.label = label;
    attributes.visible = visible;
    ASSERT_TRUE(windows().create(attributes));
  }

  FakeMainLoop& loop() { return *loop_; }
  FakeWindows& windows() { return *windows_; }
  FakeDialogs& dialogs() { return *dialogs_; }
  FakeScreen& screen() { return *screen_; }
  FakeShortcuts& shortcuts() { return *fake_.shortcuts; }
  FakeClipboard& clipboard() { return *fake_.clipboard; }
  FakeDesktop& desktop() { return *fake_.desktop; }
  FakeFrameSharing& frame_sharing() { return *fake_.frame_sharing; }
  App& app() { return app_; }
  // Where settings.json and history.json go; not created until something writes there.
  const std::filesystem::path& data_folder() const { return app_.folders.data; }

 private:
  TempFolder data_;
  FakePlatform fake_;
  FakeMainLoop* loop_ = fake_.loop;
  FakeWindows* windows_ = fake_.windows;
  FakeDialogs* dialogs_ = fake_.dialogs;
  FakeScreen* screen_ = fake_.screen;
  App app_;
};

// Leaves `locked` poisoned the way a failing holder would.
template <class T>
void poison(Locked<T>& locked) {
  try {
    auto guard = locked.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace pictavo::testing
