/*
 * Test doubles that keep everything in memory: calls land in public fields a test reads, and error
 * fields a test sets come back as failures. Posted work runs only on the thread that calls drain,
 * drain_until or run, and timers only on the one that calls advance, against a clock that stands
 * still otherwise. The screen, clipboard, desktop and frame sharing lock a mutex per call, as they
 * may be used from several threads; the windows, shortcuts and tray do not. make_fake_platform
 * builds the set and returns typed pointers beside the Platform that owns the objects.
 */
#include "platform/fake/fake_platform.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace pictavo {

// Work posted by a running function lands in a later batch and still runs before this returns, so
// a function that always posts itself again would keep it from returning.
int FakeMainLoop::drain() {
  int ran = 0;
  for (;;) {
    auto batch = take_posted();
    if (batch.empty()) return ran;
    for (auto& fn : batch) {
      fn();
      ++ran;
      ++executed_;
    }
  }
}

// The condition is tested first, so one that already holds succeeds even with a timeout of 0. The
// deadline is looked at only after a drain that found nothing to run.
bool FakeMainLoop::drain_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (drain() == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

// Does not block as a real loop would: it drains once after on_ready and returns, with 0 when no
// exit status was set. When on_ready fails, the posted work stays queued.
std::expected<int, std::string> FakeMainLoop::run(
    std::function<std::expected<void, std::string>()> on_ready) {
  if (auto ready = on_ready(); !ready) return std::unexpected(ready.error());
  drain();
  return exit_status().value_or(0);
}

void FakeMainLoop::post_after_impl(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard lock(timers_mutex_);
  timers_.push_back(Timer{now_ + delay, next_seq_++, std::move(fn)});
}

// With the clock at 0 and a timer due at 100 that sets another 50 later, advance(200) runs both,
// at 100 and 150, and leaves the clock at 200. advance(120) runs only the first and leaves the
// second pending.
int FakeMainLoop::advance(std::chrono::milliseconds by) {
  std::chrono::milliseconds until;
  {
    std::lock_guard lock(timers_mutex_);
    until = now_ + by;
  }
  int ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      // Timers set by a timer that falls due within the same span run too.
      std::lock_guard lock(timers_mutex_);
      auto next = std::ranges::min_element(timers_, [](const Timer& a, const Timer& b) {
        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
      });
      // A timer due exactly at the end of the span still runs. The clock then moves to the end
      // even if no timer was due.
      if (next == timers_.end() || next->due > until) {
        now_ = until;
        return ran;
      }
      // The max keeps the clock from going back for a timer that is already overdue, such as one
      // set with a negative delay.
      now_ = std::max(now_, next->due);
      fn = std::move(next->fn);
      timers_.erase(next);
    }
    // Runs with the lock released and the timer already erased, because the function may set a
    // timer itself, which locks the same mutex and may reallocate the vector.
    fn();
    ++ran;
  }
}

std::size_t FakeMainLoop::pending_timers() {
  std::lock_guard lock(timers_mutex_);
  return timers_.size();
}

std::expected<void, std::string> FakeWindows::create_impl(const WindowAttributes& attributes) {
  if (fail_next_create) {
    // The exchange clears the error as it is read, so one create fails and the next succeeds,
    // whereas fail_show stays until the test resets it.
    auto error = *std::exchange(fail_next_create, std::nullopt);
    return std::unexpected(error);
  }
  windows_[attributes.label] =
      FakeWindow{attributes, attributes.visible, 0, attributes.physical_rect, {}, {}, 0, {}};
  return {};
}

std::expected<void, std::string> FakeWindows::show_impl(const std::string& label) {
  if (fail_show) return std::unexpected(*fail_show);
  windows_.at(label).visible = true;
  windows_.at(label).backdrop.reset();  // the page draws it from now on
  return {};
}

void FakeWindows::end_page(const std::string& label, const std::string& reason) {
  if (handlers_.page_ended) handlers_.page_ended(label, reason);
}

// The command handler is called unchecked, so install must have supplied one before.
void FakeWindows::call(const std::string& label, const std::string& name, const std::string& body,
                       std::map<std::string, std::string> headers, CommandResponder respond) {
  handlers_.command(CommandCall{label, name, body, std::move(headers)}, std::move(respond));
}

std::expected<std::vector<MonitorInfo>, std::string> FakeScreen::list_monitors() {
  std::lock_guard lock(mutex);
  if (list_error) return std::unexpected(*list_error);
  // Counted only when the listing does not fail. With listings_before_unplug at 1, the first
  // listing gives the monitors and the second an empty list.
  ++listings;
  std::vector<MonitorInfo> infos;
  if (listings_before_unplug && listings > *listings_before_unplug) return infos;
  for (auto& monitor : monitors) infos.push_back(monitor.info);
  return infos;
}

std::expected<std::optional<RgbaImage>, std::string> FakeScreen::capture(const MonitorInfo& info) {
  std::lock_guard lock(mutex);
  // Compares with >= where list_monitors uses >: once the last good listing is done, captures
  // already find the monitor gone.
  if (listings_before_unplug && listings >= *listings_before_unplug) return std::nullopt;
  for (auto& monitor : monitors) {
    if (monitor.info.name != info.name) continue;
    if (monitor.capture_error) return std::unexpected(*monitor.capture_error);
    // The size comes from the caller's info; the stored monitor is matched by name and gives only
    // the colour and the error.
    RgbaImage image{info.width, info.height, {}};
    image.pixels.reserve(std::size_t{info.width} * info.height * 4);
    for (std::size_t i = 0; i < std::size_t{info.width} * info.height; ++i) {
      image.pixels.insert(image.pixels.end(), monitor.colour.begin(), monitor.colour.end());
    }
    return image;
  }
  return std::unexpected(fmt::format("no monitor {}", info.name));
}

std::expected<std::vector<WindowRecord>, std::string> FakeScreen::list_windows() {
  std::lock_guard lock(mutex);
  if (windows_error) return std::unexpected(*windows_error);
  return windows;
}

std::expected<void, std::string> FakeShortcuts::register_shortcut(const Shortcut& shortcut) {
  // Tested before the own registrations, so a shortcut in both lists is reported as held by
  // another program.
  if (std::ranges::find(taken, shortcut) != taken.end()) {
    return std::unexpected(std::string("held by another program"));
  }
  if (std::ranges::find(registered, shortcut) != registered.end()) {
    return std::unexpected(std::string("already registered"));
  }
  registered.push_back(shortcut);
  return {};
}

// On an error the earlier image and PNG stay as they were.
std::expected<void, std::string> FakeClipboard::set_image(const RgbaImage& placed,
                                                          std::vector<std::uint8_t> encoded) {
  std::lock_guard lock(mutex);
  if (error) return std::unexpected(*error);
  image = placed;
  png = std::move(encoded);
  return {};
}

std::expected<bool, std::string> FakeClipboard::offer_image(const RgbaImage& placed,
                                                            PendingPng later) {
  std::lock_guard lock(mutex);
  if (error) return std::unexpected(*error);
  if (!takes_pending) return false;
  image = placed;
  // A zero wait polls without blocking. It has to come before the move below, which leaves `later`
  // without a state to ask.
  pending_when_offered = later.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  pending = std::move(later);
  // Runs with the mutex held, so the callback must not lock it or call this clipboard, or it would
  // deadlock.
  if (on_offer) on_offer();
  return true;
}

std::expected<void, std::string> FakeClipboard::set_text(const std::string& placed) {
  std::lock_guard lock(mutex);
  if (error) return std::unexpected(*error);
  text = placed;
  return {};
}

std::expected<void, std::string> FakeDesktop::open(const std::string& path) {
  std::lock_guard lock(mutex);
  if (error) return std::unexpected(*error);
  opened.push_back(path);
  return {};
}

std::expected<void, std::string> FakeDesktop::reveal(const std::string& path) {
  std::lock_guard lock(mutex);
  if (error) return std::unexpected(*error);
  revealed.push_back(path);
  return {};
}

std::expected<void, std::string> FakeDesktop::set_launch_at_login(bool enabled) {
  std::lock_guard lock(mutex);
  // Recorded before the error check, so failed calls are listed too, unlike in open and reveal.
  launch_at_login_calls.push_back(enabled);
  if (error) return std::unexpected(*error);
  return {};
}

std::expected<void, std::string> FakeTray::show(TrayIcon shown) {
  if (error) return std::unexpected(*error);
  icon = std::move(shown);
  return {};
}

std::expected<void, std::string> FakeFrameSharing::publish(const std::string& label,
                                                           const RgbaImage& image) {
  std::lock_guard lock(mutex);
  if (error) return std::unexpected(*error);
  published[label] = image;
  return {};
}

// Also drops images that pages left and nobody opened; the count rises even when there was nothing
// to drop.
void FakeFrameSharing::withdraw_all() {
  std::lock_guard lock(mutex);
  published.clear();
  page_images.clear();
  ++withdrawals;
}

std::expected<PageImage, std::string> FakeFrameSharing::open_page_image(const std::string& label) {
  std::lock_guard lock(mutex);
  auto found = page_images.find(label);
  if (found == page_images.end()) return std::unexpected("no image from " + label);
  // Moved out and erased, so a second open for the label fails until another image is left. The
  // shared pointer keeps the pixels alive for as long as a copy of read_rows exists, even after
  // withdraw_all.
  auto image = std::make_shared<const RgbaImage>(std::move(found->second));
  page_images.erase(found);
  PageImage opened{image->width, image->height, {}};
  opened.read_rows = [image](std::size_t offset, std::size_t row_bytes, std::size_t rows,
                             std::uint8_t* into, std::size_t stride) {
    // The offset is tested first so that the subtraction cannot wrap. For 16 bytes of pixels and
    // offset 8, two rows of 4 bytes fit, while three need 12 and are refused before anything is
    // written.
    if (offset > image->pixels.size() || rows * row_bytes > image->pixels.size() - offset) {
      return false;
    }
    for (std::size_t row = 0; row < rows; ++row) {
      // The source runs follow each other without gaps; `stride` spaces only the destination.
      std::memcpy(into + row * stride, image->pixels.data() + offset + row * row_bytes, row_bytes);
    }
    return true;
  };
  return opened;
}

FakePlatform make_fake_platform() {
  auto loop = std::make_unique<FakeMainLoop>();
  auto windows = std::make_unique<FakeWindows>(*loop);
  auto dialogs = std::make_unique<FakeDialogs>();
  auto screen = std::make_unique<FakeScreen>();
  auto shortcuts = std::make_unique<FakeShortcuts>();
  auto clipboard = std::make_unique<FakeClipboard>();
  auto desktop = std::make_unique<FakeDesktop>();
  auto tray = std::make_unique<FakeTray>();
  auto frame_sharing = std::make_unique<FakeFrameSharing>();
  auto appearance = std::make_unique<FakeAppearance>();
  // The raw pointers are taken before the owners move into the platform below. Moving a unique_ptr
  // leaves its object in place, so they, and the loop reference in the windows, stay valid while
  // that platform keeps the objects.
  FakePlatform fake{loop.get(),
                    windows.get(),
                    dialogs.get(),
                    screen.get(),
                    shortcuts.get(),
                    clipboard.get(),
                    desktop.get(),
                    tray.get(),
                    frame_sharing.get(),
                    appearance.get(),
                    {}};
  fake.platform.loop = std::move(loop);
  fake.platform.windows = std::move(windows);
  fake.platform.dialogs = std::move(dialogs);
  fake.platform.screen = std::move(screen);
  fake.platform.shortcuts = std::move(shortcuts);
  fake.platform.clipboard = std::move(clipboard);
  fake.platform.desktop = std::move(desktop);
  fake.platform.tray = std::move(tray);
  fake.platform.frame_sharing = std::move(frame_sharing);
  fake.platform.appearance = std::move(appearance);
  return fake;
}

}  // namespace pictavo
