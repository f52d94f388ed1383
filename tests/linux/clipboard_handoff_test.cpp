// Handing a copied image to a clipboard manager when the clipboard service goes, against a
// stand-in manager on a private Xvfb: one that takes the image, one that never answers.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

// After gtest: Xlib defines None as a macro.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "lib/logging.h"
#include "platform/linux/gtk_clipboard.h"

namespace pictavo {
namespace {

namespace fs = std::filesystem;

// Owns CLIPBOARD_MANAGER on a connection of its own. When it answers, it takes image/png
// from the clipboard owner on SAVE_TARGETS and then confirms, as a real manager does.
class StandInManager {
 public:
  // On the display GTK uses: only one process may own CLIPBOARD_MANAGER there at a time.
  explicit StandInManager(bool answers)
      : display_(XOpenDisplay(gdk_display_get_name(gdk_display_get_default()))), answers_(answers) {
    if (display_ == nullptr || ::pipe(stop_) != 0) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    manager_ = XInternAtom(display_, "CLIPBOARD_MANAGER", False);
    XSetSelectionOwner(display_, manager_, window_, CurrentTime);
    XSync(display_, False);
    owned_ = XGetSelectionOwner(display_, manager_) == window_;
    thread_ = std::thread([this] { serve(); });
  }
  StandInManager(const StandInManager&) = delete;
  StandInManager& operator=(const StandInManager&) = delete;
  ~StandInManager() {
    if (thread_.joinable()) {
      [[maybe_unused]] const ssize_t n = ::write(stop_[1], "x", 1);
      thread_.join();
    }
    if (display_ != nullptr) XCloseDisplay(display_);
    for (int fd : stop_) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool ready() const { return owned_; }
  std::vector<std::uint8_t> taken() {
    std::lock_guard lock(mu_);
    return taken_;
  }

 private:
  void serve() {
    const Atom save_targets = XInternAtom(display_, "SAVE_TARGETS", False);
    const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
    const Atom png = XInternAtom(display_, "image/png", False);
    const Atom into = XInternAtom(display_, "STAND_IN_TAKEN", False);
    XSelectionRequestEvent asked{};
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (!answers_) continue;
        if (event.type == SelectionRequest && event.xselectionrequest.selection == manager_ &&
            event.xselectionrequest.target == save_targets) {
          asked = event.xselectionrequest;
          XConvertSelection(display_, clipboard, png, into, window_, CurrentTime);
        } else if (event.type == SelectionNotify && event.xselection.selection == clipboard) {
          take(into);
          XEvent reply{};
          reply.xselection.type = SelectionNotify;
          reply.xselection.requestor = asked.requestor;
          reply.xselection.selection = manager_;
          reply.xselection.target = save_targets;
          reply.xselection.property = asked.property;
          reply.xselection.time = asked.time;
          XSendEvent(display_, asked.requestor, False, NoEventMask, &reply);
        }
      }
      XFlush(display_);
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
    }
  }

  void take(Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, window_, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type,
                       &format, &count, &after, &data);
    std::lock_guard lock(mu_);
    if (data != nullptr && format == 8) taken_.assign(data, data + count);
    if (data != nullptr) XFree(data);
  }

  Display* display_;
  bool answers_;
  int stop_[2] = {-1, -1};
  Window window_ = None;
  Atom manager_ = None;
  bool owned_ = false;
  std::mutex mu_;
  std::vector<std::uint8_t> taken_;
  std::thread thread_;
};

class ClipboardHandOffTest : public ::testing::Test {
 protected:
  // A display of this process's own, so tests run side by side do not meet on
  // CLIPBOARD_MANAGER; unless GTK is already open on one, which it keeps for good.
  static void SetUpTestSuite() {
    if (gdk_display_get_default() != nullptr) return;
    int number = 700 + static_cast<int>(getpid() % 200);
    while (fs::exists(fmt::format("/tmp/.X{}-lock", number))) ++number;
    const std::string display = fmt::format(":{}", number);
    const pid_t xvfb =
        testing::spawn({"Xvfb", display, "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    ASSERT_GT(xvfb, 0);
    // GTK ends the process when its display goes away, so the server outlives this process.
    testing::spawn(
        {"sh", "-c",
         fmt::format("while kill -0 {} 2>/dev/null; do sleep 0.2; done; kill {}", getpid(), xvfb)});
    for (int i = 0; i < 200 && !fs::exists(fmt::format("/tmp/.X11-unix/X{}", number)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "Xvfb did not start on " << display;
  }

  void SetUp() override {
    ASSERT_NE(gdk_display_get_default(), nullptr);
    char tmpl[] = "/tmp/pictavo-clip-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(logging::init(dir_, false).has_value());
  }
  void TearDown() override {
    if (dir_.empty()) return;
    logging::shutdown();
    fs::remove_all(dir_);
  }

  std::string log() {
    logging::lib().flush();
    std::ifstream in(dir_ / logging::kLogFileName);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Copies an image and drops the service, as the exit does.
  void copy_and_quit(const std::vector<std::uint8_t>& png) {
    auto clipboard = make_gtk_clipboard();
    ASSERT_TRUE(clipboard->set_image(RgbaImage{1, 1, {1, 2, 3, 4}}, png).has_value());
    clipboard.reset();
  }

  fs::path dir_;
};

const char kGaveUp[] = "the clipboard manager did not take the clipboard within 1000 ms";

TEST_F(ClipboardHandOffTest, ManagerTakesTheImageBeforeTheServiceGoes) {
  StandInManager manager(/*answers=*/true);
  ASSERT_TRUE(manager.ready());
  std::vector<std::uint8_t> png(5000);
  for (std::size_t i = 0; i < png.size(); ++i) png[i] = static_cast<std::uint8_t>(i * 7);
  copy_and_quit(png);
  EXPECT_EQ(manager.taken(), png);
  EXPECT_EQ(log().find(kGaveUp), std::string::npos);
}

TEST_F(ClipboardHandOffTest, ManagerThatNeverAnswersIsGivenUpOn) {
  StandInManager manager(/*answers=*/false);
  ASSERT_TRUE(manager.ready());
  copy_and_quit({1, 2, 3});
  EXPECT_NE(log().find(kGaveUp), std::string::npos);
}

}  // namespace
}  // namespace pictavo
