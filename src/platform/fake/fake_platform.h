#pragma once
// An in-memory platform for unit tests: posted work runs when the test drains the loop,
// windows are records the test can inspect, dialogs answer what the test scripted.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/fake_appearance.h"
#include "platform/platform.h"
#include "platform/window_registry.h"

namespace pictavo {

// The thread that creates the loop plays the main thread.
class FakeMainLoop final : public MainLoop {
 public:
  std::expected<int, std::string> run(
      std::function<std::expected<void, std::string>()> on_ready) override;

  // Runs posted work until none is left; answers how many ran.
  int drain();
  // Drains until `done` holds or the wait times out (work posted from other threads).
  bool drain_until(const std::function<bool()>& done, int timeout_ms = 5000);
  std::optional<int> exit_status() const { return MainLoop::exit_status(); }
  // How much posted work has run so far.
  int executed() const { return executed_; }

  // Timers wait on a clock of the loop's own that only the test moves: `advance` moves it
  // on and runs the timers that fall due, in due order, on the calling thread. Answers how
  // many ran.
  int advance(std::chrono::milliseconds by);
  std::size_t pending_timers();

 private:
  struct Timer {
    std::chrono::milliseconds due;
    std::uint64_t seq;  // keeps timers due at the same moment in the order they were set
    std::function<void()> fn;
  };

  void wake_impl() override {}
  void quit_impl() override {}
  void post_after_impl(std::chrono::milliseconds delay, std::function<void()> fn) override;

  int executed_ = 0;
  std::mutex timers_mutex_;
  std::vector<Timer> timers_;
  std::chrono::milliseconds now_{0};
  std::uint64_t next_seq_ = 0;
};

struct FakeWindow {
  WindowAttributes attributes;
  bool visible = false;
  int focus_count = 0;
  std::optional<PhysicalRect> rect;
  std::optional<std::pair<int, int>> physical_position;
  std::vector<std::string> scripts;
  int reloads = 0;
  // The size of the backdrop prepared, and shown until the next show().
  std::optional<std::pair<std::uint32_t, std::uint32_t>> backdrop;
};

class FakeWindows final : public WindowService {
 public:
  explicit FakeWindows(MainLoop& loop) : loop_(loop) {}

  void install(WebHandlers handlers) override { handlers_ = std::move(handlers); }
  void keep_spares(const WindowAttributes&, std::vector<PhysicalRect> monitors) override {
    spares_wanted = std::move(monitors);
  }
  bool exists(const std::string& label) const override { return windows_.contains(label); }
  std::vector<std::string> labels() const override { return labels_of(windows_); }
  std::optional<Point> pointer_position() const override { return pointer; }
  std::optional<Monitor> primary_monitor() const override { return primary; }

  // What a page in window `label` would get for this call.
  void call(const std::string& label, const std::string& name, const std::string& body,
            std::map<std::string, std::string> headers, CommandResponder respond);
  const WebHandlers& handlers() const { return handlers_; }
  // What the core hears when the process behind a window's page ends.
  void end_page(const std::string& label, const std::string& reason);

  WindowMap<FakeWindow> windows_;
  std::optional<Point> pointer;
  std::optional<Monitor> primary = Monitor{{0, 0, 1920, 1080}, 1.0};
  std::optional<std::string> fail_next_create;
  std::optional<std::string> fail_show;      // every show answers this error while set
  std::optional<std::string> fail_backdrop;  // every backdrop is refused while set
  std::vector<PhysicalRect> spares_wanted;

 private:
  // Each records what it was asked on the window, for the test to inspect.
  std::expected<void, std::string> create_impl(const WindowAttributes& attributes) override;
  std::expected<void, std::string> show_impl(const std::string& label) override;
  std::expected<void, std::string> focus_impl(const std::string& label) override {
    ++windows_.at(label).focus_count;
    return {};
  }
  void destroy_impl(const std::string& label) override {
    forget_window(windows_, windows_.find(label), loop_);
  }
  void reload_impl(const std::string& label) override { ++windows_.at(label).reloads; }
  bool is_visible_impl(const std::string& label) const override {
    return windows_.at(label).visible;
  }
  void set_physical_rect_impl(const std::string& label, PhysicalRect rect) override {
    windows_.at(label).rect = rect;
  }
  void resize_impl(const std::string& label, int width, int height) override {
    windows_.at(label).attributes.width = width;
    windows_.at(label).attributes.height = height;
  }
  void move_physical_impl(const std::string& label, int x, int y) override {
    windows_.at(label).physical_position = std::pair{x, y};
  }
  std::optional<PhysicalRect> outer_rect_impl(const std::string& label) const override {
    return windows_.at(label).rect;
  }
  void start_drag_impl(const std::string&) override {}
  void evaluate_impl(const std::string& label, const std::string& script) override {
    windows_.at(label).scripts.push_back(script);
  }
  std::expected<void, std::string> prepare_backdrop_impl(const std::string& label,
                                                         const RgbaImage& frame,
                                                         std::uint8_t) override {
    if (fail_backdrop) return std::unexpected(*fail_backdrop);
    FakeWindow& window = windows_.at(label);
    if (window.visible) return std::unexpected(label + " is no hidden overlay");
    window.backdrop = std::pair{frame.width, frame.height};
    return {};
  }
  std::expected<void, std::string> show_backdrop_impl(const std::string& label) override {
    FakeWindow& window = windows_.at(label);
    if (!window.backdrop) return std::unexpected(label + " has no backdrop");
    window.visible = true;
    return {};
  }

  MainLoop& loop_;
  WebHandlers handlers_;
};

class FakeDialogs final : public Dialogs {
 public:
  void pick_folder(const FolderRequest& request,
                   std::function<void(FolderAnswer)> on_answer) override {
    requests.push_back(request);
    on_answer(next_folder_answer);
  }
  void save_file(const SaveRequest& request, std::function<void(FolderAnswer)> on_answer) override {
    save_requests.push_back(request);
    if (save_answers.empty()) return on_answer(next_save_answer);
    FolderAnswer answer = std::move(save_answers.front());
    save_answers.pop_front();
    on_answer(std::move(answer));
  }
  FolderAnswer next_folder_answer = std::optional<std::string>();
  std::vector<FolderRequest> requests;
  FolderAnswer next_save_answer = std::optional<std::string>();
  std::deque<FolderAnswer> save_answers;  // given first, one per dialog, before next_save_answer
  std::vector<SaveRequest> save_requests;
};

class FakeShortcuts final : public GlobalShortcuts {
 public:
  void unregister_all() override { registered.clear(); }
  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override;
  void set_handler(std::function<void(const Shortcut&, bool)> on_key) override {
    handler = std::move(on_key);
  }
  // What a key press of `shortcut` would deliver.
  void press(const Shortcut& shortcut, bool pressed = true) {
    if (handler) handler(shortcut, pressed);
  }

  std::vector<Shortcut> registered;
  std::vector<Shortcut> taken;  // held by another program
  std::function<void(const Shortcut&, bool)> handler;
};

class FakeClipboard final : public Clipboard {
 public:
  std::expected<void, std::string> set_image(const RgbaImage& image,
                                             std::vector<std::uint8_t> png) override;
  std::expected<void, std::string> set_text(const std::string& text) override;
  std::expected<bool, std::string> offer_image(const RgbaImage& image, PendingPng png) override;

  std::mutex mutex;
  std::optional<RgbaImage> image;
  std::vector<std::uint8_t> png;
  bool takes_pending = false;  // offer_image takes the image, as the desktop's clipboard does
  std::optional<PendingPng> pending;
  bool pending_when_offered = false;  // the PNG was not ready yet when the image was offered
  std::function<void()> on_offer;     // runs as offer_image takes an image
  std::optional<std::string> text;
  std::optional<std::string> error;  // every call fails with it while set
};

class FakeDesktop final : public Desktop {
 public:
  std::expected<void, std::string> open(const std::string& path) override;
  std::expected<void, std::string> reveal(const std::string& path) override;
  std::expected<void, std::string> set_launch_at_login(bool enabled) override;

  std::mutex mutex;
  std::vector<std::string> opened;
  std::vector<std::string> revealed;
  std::vector<bool> launch_at_login_calls;
  std::optional<std::string> error;  // every call fails with it while set
};

class FakeTray final : public Tray {
 public:
  std::expected<void, std::string> show(TrayIcon shown) override;
  // What choosing the menu item `id` would deliver.
  void click(const std::string& id) {
    if (icon && icon->on_item) icon->on_item(id);
  }

  std::optional<TrayIcon> icon;      // the icon shown, once shown
  std::optional<std::string> error;  // show fails with it while set
};

// Monitors filled with one colour each; failures scripted per monitor.
class FakeScreen final : public ScreenCapture {
 public:
  struct Monitor {
    MonitorInfo info;
    std::array<std::uint8_t, 4> colour{0, 0, 0, 255};
    std::optional<std::string> capture_error;
  };

  std::expected<std::vector<MonitorInfo>, std::string> list_monitors() override;
  std::expected<std::optional<RgbaImage>, std::string> capture(const MonitorInfo& monitor) override;
  std::expected<std::vector<WindowRecord>, std::string> list_windows() override;

  std::mutex mutex;  // guards everything below: captures run on several threads
  std::vector<Monitor> monitors;
  std::optional<std::string> list_error;
  std::vector<WindowRecord> windows;
  std::optional<std::string> windows_error;
  // Monitors gone after this many listings, for listings and captures alike (a monitor
  // unplugged mid-capture).
  std::optional<int> listings_before_unplug;
  int listings = 0;
};

class FakeFrameSharing final : public FrameSharing {
 public:
  std::expected<void, std::string> publish(const std::string& label,
                                           const RgbaImage& image) override;
  void withdraw_all() override;
  std::expected<PageImage, std::string> open_page_image(const std::string& label) override;

  std::mutex mutex;
  std::map<std::string, RgbaImage> published;
  std::map<std::string, RgbaImage> page_images;  // what pages left, by label
  int withdrawals = 0;
  std::optional<std::string> error;  // every publish fails with it while set
};

struct FakePlatform {
  FakeMainLoop* loop;
  FakeWindows* windows;
  FakeDialogs* dialogs;
  FakeScreen* screen;
  FakeShortcuts* shortcuts;
  FakeClipboard* clipboard;
  FakeDesktop* desktop;
  FakeTray* tray;
  FakeFrameSharing* frame_sharing;
  FakeAppearance* appearance;
  Platform platform;
};

FakePlatform make_fake_platform();

}  // namespace pictavo
