// Save-as through the real GTK dialog on a private Xvfb, typed into with xdotool.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "child_process.h"
#include "history/history_store.h"
#include "lib/app.h"
#include "lib/save_actions.h"
#include "platform/linux/linux_platform.h"

namespace pictavo {
namespace {

namespace fs = std::filesystem;

using testing::run;
using testing::spawn;

// Three threads share the work: save_with_dialog waits on one, a scripted user types on another,
// and the test's own thread turns the GLib main loop, without which the dialog would neither
// appear nor react.
TEST(SaveDialogTest, ANameTypedWithoutExtensionGetsTheFormatsOne) {
  // Starting from the pid spreads parallel runs over displays 500 to 699: pid 1234 gives 1234 %
  // 200 = 34, so display 534. Numbers with an X lock file are stepped over.
  int number = 500 + static_cast<int>(getpid() % 200);
  while (fs::exists(fmt::format("/tmp/.X{}-lock", number))) ++number;
  std::string display = fmt::format(":{}", number);
  pid_t xvfb =
      spawn({"Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
  ASSERT_GT(xvfb, 0);
  // GTK ends the process when its display goes away, so the server outlives this process.
  spawn({"sh", "-c",
         fmt::format("while kill -0 {} 2>/dev/null; do sleep 0.2; done; kill {}", getpid(), xvfb)});
  // The socket file is the sign that the server has come up; connecting before it exists would
  // fail.
  while (!fs::exists(fmt::format("/tmp/.X11-unix/X{}", number))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Has to come before the platform is made, because GTK reads DISPLAY when it opens its display.
  setenv("DISPLAY", display.c_str(), 1);
  std::string folder = fs::temp_directory_path() / fmt::format("pictavo-save-as-{}", getpid());
  fs::create_directories(folder);

  auto platform = make_linux_platform();
  ASSERT_TRUE(platform) << platform.error();
  App app(std::move(*platform), AppFolders{fs::path(folder) / "data", {}, {}}, {"pictavo"});
  Settings settings = default_settings();
  settings.saveFolder = folder;
  settings.format = "jpg";
  RgbaImage image{8, 8, PixelBytes(8 * 8 * 4, 200)};

  // Runs off this thread because the call blocks until the dialog is answered, and this thread is
  // needed for the loop below.
  auto saved =
      std::async(std::launch::async, [&] { return save_with_dialog(app, image, settings); });
  // The user: wait for the dialog, replace the proposed name, press Enter.
  auto user = std::async(std::launch::async, [&] {
    std::string pid = std::to_string(getpid());
    // At most 200 tries with 50 ms between them, so about 10 s plus the time xdotool itself takes.
    for (int i = 0; i < 200; ++i) {
      if (run({"sh", "-c", fmt::format("xdotool search --onlyvisible --pid {} >/dev/null", pid)}) ==
          0) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    run({"sh", "-c",
         fmt::format(
             "xdotool windowfocus --sync $(xdotool search --onlyvisible --pid {} | tail -1)",
             pid)});
    // Selects the whole proposed name, so that the typing replaces it instead of adding to it. No
    // extension is typed, which means the ".jpg" expected below can only come from
    // settings.format.
    run({"xdotool", "key", "ctrl+a"});
    run({"xdotool", "type", "--delay", "20", "report"});
    run({"xdotool", "key", "Return"});
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A wait of zero seconds only polls. The loop iteration does not block either, so the 1 ms sleep
  // keeps this from spinning.
  while (saved.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  user.get();
  ASSERT_EQ(saved.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "the dialog never answered";
  auto path = saved.get();
  // The answer has three outcomes: an error, an empty optional for a cancelled dialog, or the path
  // written.
  ASSERT_TRUE(path) << path.error();
  ASSERT_TRUE(path->has_value()) << "the dialog was cancelled";
  EXPECT_EQ(**path, fs::path(folder) / "report.jpg");
  std::ifstream file(**path, std::ios::binary);
  char magic[3] = {};
  file.read(magic, 3);
  // JPEG data begins with FF D8 FF, so this shows that the contents, and not just the name, follow
  // the format.
  EXPECT_EQ(std::string(magic, 3), "\xFF\xD8\xFF");
  auto item = load_history(fs::path(folder) / "data" / "history.json");
  ASSERT_EQ(item.size(), 1u);
  EXPECT_EQ(item[0].path, (fs::path(folder) / "report.jpg").string());

  app.tasks.shutdown();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace pictavo
