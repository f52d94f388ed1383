#pragma once
// Frames in POSIX shared memory, one object per overlay label, created 0600 so only this
// user can read them; the web-process extension copies them into the pages.
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/frame_sharing.h"

namespace pictavo {

class ShmFrameSharing final : public FrameSharing {
 public:
  // Object names start with `prefix` (see frame_shm::name_prefix).
  explicit ShmFrameSharing(std::string prefix) : prefix_(std::move(prefix)) {}
  ~ShmFrameSharing() override { withdraw_all(); }
  ShmFrameSharing(const ShmFrameSharing&) = delete;
  ShmFrameSharing& operator=(const ShmFrameSharing&) = delete;

  std::expected<void, std::string> publish(const std::string& label,
                                           const RgbaImage& image) override;
  void withdraw_all() override;
  std::expected<PageImage, std::string> open_page_image(const std::string& label) override;
  const std::string& prefix() const { return prefix_; }

 private:
  std::string prefix_;
  std::mutex mutex_;
  std::set<std::string> names_;   // published and not yet withdrawn
  std::set<std::string> labels_;  // every label published to: their pages may leave images
};

// This process's sharing. Objects left by this user's dead processes (a crash leaves them
// in memory until reboot) are removed first.
std::unique_ptr<ShmFrameSharing> make_shm_frame_sharing();

}  // namespace pictavo
