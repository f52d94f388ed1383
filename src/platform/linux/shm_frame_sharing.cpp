/*
 * Passes frames between this program and its pages through POSIX shared memory objects. publish
 * writes a frame under a name made of the prefix and a label, open_page_image takes the image a
 * page left for a label, and withdraw_all removes the names of both kinds. `names_` and `labels_`
 * record what to remove and are changed under the mutex. Unlinking removes only the name, so
 * whoever has an object open can go on reading it. Objects of processes that ended without
 * withdrawing theirs are removed when the next sharing is made.
 */
#include "platform/linux/shm_frame_sharing.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/linux/frame_shm.h"

namespace pictavo {
namespace {

std::string os_error(std::string_view what, const std::string& name, int error) {
  return fmt::format("{} {}: {}", what, name, std::strerror(error));
}

// Returns a negative descriptor with errno set when it fails; a name that is taken is cleared and
// tried just once more.
int create_object(const std::string& name) {
  int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left by a dead process that had our pid. Never written into: O_EXCL makes sure the
    // object is ours and private.
    shm_unlink(name.c_str());
    fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  }
  return fd;
}

void remove_dead_objects(uid_t uid, pid_t self) {
  // The dash after the uid keeps user 100 from matching the objects of user 1000.
  const std::string stem = fmt::format("{}{}-", frame_shm::kNameStem, uid);
  std::error_code error;
  std::filesystem::directory_iterator entries("/dev/shm", error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    std::string name = entries->path().filename().string();
    if (!name.starts_with(stem)) continue;
    pid_t pid = 0;
    const char* digits = name.data() + stem.size();
    auto [end, parsed] = std::from_chars(digits, name.data() + name.size(), pid);
    // The name must go on as pid, dash, rest, as in "4711-main". If the digits reach the end of
    // the name, `end` points at the string's terminating zero, which is no dash. Our own pid is
    // skipped, as create_object deals with such leftovers.
    if (parsed != std::errc() || *end != '-' || pid <= 0 || pid == self) continue;
    // Signal 0 only asks whether the process exists. An error other than ESRCH, such as EPERM,
    // does not prove it dead, so its object stays.
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive
    shm_unlink(("/" + name).c_str());
  }
}

}  // namespace

std::expected<void, std::string> ShmFrameSharing::publish(const std::string& label,
                                                          const RgbaImage& image) {
  if (!frame_shm::valid_label(label)) {
    return std::unexpected(fmt::format("cannot share a frame labelled \"{}\"", label));
  }
  // The header tells a reader only the sides, so the pixel bytes must match them exactly.
  if (image.width == 0 || image.height == 0 || image.width > frame_shm::kMaxSide ||
      image.height > frame_shm::kMaxSide ||
      image.pixels.size() != frame_shm::pixel_bytes(image.width, image.height)) {
    return std::unexpected(fmt::format("cannot share a {}x{} frame of {} bytes", image.width,
                                       image.height, image.pixels.size()));
  }
  const std::string name = prefix_ + label;
  std::lock_guard lock(mutex_);
  // A page that already opened the old object keeps reading it whole.
  if (names_.erase(name) != 0) shm_unlink(name.c_str());
  int fd = create_object(name);
  if (fd < 0) return std::unexpected(os_error("cannot create", name, errno));

  // The magic goes in last: a reader that finds it finds the whole frame.
  std::array<char, frame_shm::kPixelOffset> head{};
  frame_shm::Header header{{}, image.width, image.height};
  std::memcpy(head.data(), &header, sizeof header);
  bool written = frame_shm::write_exactly(fd, head.data(), head.size(), 0) &&
                 frame_shm::write_exactly(fd, image.pixels.data(), image.pixels.size(),
                                          frame_shm::kPixelOffset) &&
                 frame_shm::write_exactly(fd, frame_shm::kMagic, sizeof frame_shm::kMagic, 0);
  // Saved at once, because close and shm_unlink may change errno.
  int error = errno;
  close(fd);
  if (!written) {
    shm_unlink(name.c_str());
    return std::unexpected(os_error("cannot write", name, error));
  }
  names_.insert(name);
  // Kept apart from `names_`, since withdraw_all builds the names of page images from the labels.
  labels_.insert(label);
  return {};
}

void ShmFrameSharing::withdraw_all() {
  std::lock_guard lock(mutex_);
  for (const auto& name : names_) shm_unlink(name.c_str());
  names_.clear();
  // a page that wrote its image and never finished leaves it behind
  for (const auto& label : labels_) shm_unlink(frame_shm::page_image_name(prefix_, label).c_str());
  labels_.clear();
}

std::expected<PageImage, std::string> ShmFrameSharing::open_page_image(const std::string& label) {
  if (!frame_shm::valid_label(label)) {
    return std::unexpected(fmt::format("no image from a page labelled \"{}\"", label));
  }
  const std::string name = frame_shm::page_image_name(prefix_, label);
  frame_shm::Fd fd(shm_open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
  if (fd.get() < 0) return std::unexpected(os_error("cannot open", name, errno));
  // Comes before the header is checked, so an unfinished image is removed too and cannot be opened
  // a second time.
  shm_unlink(name.c_str());  // taken once; the descriptor keeps it readable

  frame_shm::Header header{};
  if (!frame_shm::read_header(fd.get(), frame_shm::kPageImageMagic, header)) {
    return std::unexpected(fmt::format("{} holds no whole image", name));
  }
  // the header promised this many bytes, and the object was checked to hold them
  const std::size_t size = frame_shm::pixel_bytes(header.width, header.height);
  // Held through a shared_ptr, so the lambda can be copied and the descriptor stays open as long
  // as one copy lives.
  auto file = std::make_shared<frame_shm::Fd>(std::move(fd));
  PageImage opened{header.width, header.height, {}};
  opened.read_rows = [file, size](std::size_t offset, std::size_t row_bytes, std::size_t rows,
                                  std::uint8_t* into, std::size_t stride) {
    // `offset` counts from the first pixel byte. It is compared first so that `size - offset`
    // cannot wrap below zero.
    if (offset > size || rows * row_bytes > size - offset) return false;
    // a batch of rows per call; the kernel takes at most IOV_MAX pieces at once
    std::vector<iovec> pieces;
    for (std::size_t row = 0; row < rows;) {
      // With Linux's IOV_MAX of 1024, 2160 rows are read in batches of 1024, 1024 and 112.
      const std::size_t batch = std::min<std::size_t>(rows - row, IOV_MAX);
      pieces.resize(batch);
      // The rows lie end to end in the object but `stride` bytes apart in the target; bytes
      // between them are not touched.
      for (std::size_t i = 0; i < batch; ++i) pieces[i] = {into + (row + i) * stride, row_bytes};
      if (!frame_shm::read_pieces(
              file->get(), pieces,
              static_cast<off_t>(frame_shm::kPixelOffset + offset + row * row_bytes))) {
        return false;
      }
      row += batch;
    }
    return true;
  };
  return opened;
}

std::unique_ptr<ShmFrameSharing> make_shm_frame_sharing() {
  remove_dead_objects(geteuid(), getpid());
  return std::make_unique<ShmFrameSharing>(frame_shm::name_prefix(geteuid(), getpid()));
}

}  // namespace pictavo
