// The shared-memory side of frame sharing and the extension's installation, without a
// display (so they also run under the sanitizers).
#include "platform/linux/shm_frame_sharing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/linux/frame_shm.h"
#include "platform/linux/web_extension_install.h"

namespace pictavo {
namespace {

// Built from the user and the pid, so test processes running at the same time do not touch each
// other's objects.
const std::string kPrefix = frame_shm::name_prefix(geteuid(), getpid());

// The object's bytes and mode, or nothing when it does not exist.
std::optional<std::pair<std::string, mode_t>> object(const std::string& name) {
  int fd = shm_open(name.c_str(), O_RDONLY, 0);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  fstat(fd, &info);
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  // The buffer has the object's full size, so a short read is reported instead of passing as
  // trailing zeros.
  EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), info.st_size);
  close(fd);
  return std::pair{bytes, info.st_mode & 0777};
}

// Builds the expected object by hand: the header at the start, zeros up to kPixelOffset, then the
// pixels. A 2x1 image therefore ends 8 bytes after kPixelOffset.
std::string expected_object(const RgbaImage& image) {
  std::string bytes(frame_shm::kPixelOffset, '\0');
  frame_shm::Header header{{}, image.width, image.height};
  std::memcpy(header.magic, frame_shm::kMagic, sizeof header.magic);
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes + std::string(image.pixels.begin(), image.pixels.end());
}

// Puts arbitrary bytes under a name, replacing what was there. It returns nothing because the
// ASSERT macros can only be used in void functions.
void create_raw(const std::string& name, const std::string& bytes) {
  int fd = shm_open(name.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

TEST(ShmFrameSharingTest, OnlyAWholePrivatePageImageIsTaken) {
  ShmFrameSharing sharing(kPrefix);
  RgbaImage image{2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18}};
  std::string frame = expected_object(image);  // a frame's magic, not a page image's
  // The two byte strings differ in their magic alone, so the second case below can only fail for
  // that. The third is one byte short, and the fourth is whole but readable by others.
  std::string page = frame;
  std::memcpy(page.data(), frame_shm::kPageImageMagic, sizeof frame_shm::kPageImageMagic);
  const std::string name = frame_shm::page_image_name(kPrefix, "overlay-0");
  struct Case {
    std::string bytes;
    mode_t mode;
    bool taken;
  } cases[] = {
      {page, 0600, true},
      {frame, 0600, false},
      {page.substr(0, page.size() - 1), 0600, false},
      {page, 0644, false},
  };
  for (const Case& c : cases) {
    create_raw(name, c.bytes);
    // On Linux shared memory objects appear as files in /dev/shm, and their names bring the
    // leading slash. The mode is set here because create_raw asks for 0600 every time.
    ASSERT_EQ(chmod(("/dev/shm" + name).c_str(), c.mode), 0);
    auto taken = sharing.open_page_image("overlay-0");
    EXPECT_EQ(taken.has_value(), c.taken) << c.bytes.size() << " bytes, mode " << c.mode;
    if (taken) {
      // two pixels from the second on, laid three pixels apart; then one byte too many
      std::vector<std::uint8_t> into(16, 0);
      // From pixel byte 4 it takes two runs of 4 bytes, 5..8 and 11..14, and puts them 12 bytes
      // apart. The second ends at 12 + 4 = 16, exactly the size of the buffer.
      ASSERT_TRUE(taken->read_rows(4, 4, 2, into.data(), 12));
      EXPECT_EQ(into,
                (std::vector<std::uint8_t>{5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 11, 12, 13, 14}));
      // The image has 16 pixel bytes, and 16 from offset 1 on would end at 17.
      EXPECT_FALSE(taken->read_rows(1, 16, 1, into.data(), 16));
    }
    EXPECT_FALSE(object(name)) << "taken or not, the object is gone";
  }
}

TEST(ShmFrameSharingTest, PublishWritesPrivateObjectsAndWithdrawRemovesThem) {
  ShmFrameSharing sharing(kPrefix);
  RgbaImage first{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  RgbaImage second{1, 1, {9, 9, 9, 9}};
  ASSERT_TRUE(sharing.publish("overlay-0", first));
  ASSERT_TRUE(sharing.publish("overlay-1", first));
  EXPECT_EQ(object(kPrefix + "overlay-0"), std::pair(expected_object(first), mode_t{0600}));

  ASSERT_TRUE(sharing.publish("overlay-0", second));
  // The second image is smaller, 4 pixel bytes after 8, so a match also shows that nothing of the
  // first is left at the end.
  EXPECT_EQ(object(kPrefix + "overlay-0"), std::pair(expected_object(second), mode_t{0600}));

  sharing.withdraw_all();
  EXPECT_EQ(object(kPrefix + "overlay-0"), std::nullopt);
  EXPECT_EQ(object(kPrefix + "overlay-1"), std::nullopt);
}

TEST(ShmFrameSharingTest, RefusesLabelsAndImagesThatDoNotFit) {
  ShmFrameSharing sharing(kPrefix);
  RgbaImage fine{1, 1, {0, 0, 0, 0}};
  // A label becomes part of an object's name, so an empty one or one with a slash, a space or a
  // question mark is turned down.
  for (const char* label : {"", "../x", "a/b", "a b", "overlay-0?x"}) {
    EXPECT_FALSE(sharing.publish(label, fine)) << label;
  }
  const RgbaImage images[] = {
      {0, 0, {}},                       // empty
      {2, 1, {0, 0, 0, 0}},             // pixels short
      {1, 1, {0, 0, 0, 0, 0}},          // pixels long
      {frame_shm::kMaxSide + 1, 1, {}}  // wider than any monitor
  };
  for (const auto& image : images) {
    EXPECT_FALSE(sharing.publish("overlay-0", image)) << image.width << "x" << image.height;
  }
  // A refusal must come before anything is created, or a half-made object would stay behind.
  EXPECT_EQ(object(kPrefix + "overlay-0"), std::nullopt);
}

TEST(ShmFrameSharingTest, ObjectsOfDeadProcessesGiveWay) {
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  // Until it is waited for, an ended child still holds its pid and would pass for a live process.
  waitpid(dead, nullptr, 0);
  const std::string of_dead = frame_shm::name_prefix(geteuid(), dead) + "overlay-0";
  // The parent runs for as long as this test does, so its pid stands for another live instance.
  const std::string of_live = frame_shm::name_prefix(geteuid(), getppid()) + "overlay-0";
  create_raw(of_dead, "left by a crash");
  create_raw(of_live, "still in use");
  // Our own name, left by an earlier process that had our pid.
  create_raw(kPrefix + "overlay-0", "stale");

  auto sharing = make_shm_frame_sharing();
  // Checked before anything is published: the clearing happens while the sharing is being made.
  EXPECT_EQ(object(of_dead), std::nullopt);
  EXPECT_NE(object(of_live), std::nullopt);
  RgbaImage image{1, 1, {1, 2, 3, 4}};
  ASSERT_TRUE(sharing->publish("overlay-0", image));
  EXPECT_EQ(object(kPrefix + "overlay-0"), std::pair(expected_object(image), mode_t{0600}));
  // The object of a live process is left alone by design, so the test has to remove it itself.
  shm_unlink(of_live.c_str());
}

TEST(WebExtensionInstallTest, WritesOnlyChangedBytesIntoAPrivateFolder) {
  auto parent =
      std::filesystem::temp_directory_path() / ("pictavo-ext-" + std::to_string(getpid()));
  auto folder = parent / "web-extension";
  std::filesystem::create_directories(folder);
  // Starts out open to others, so the 0700 checked below has to be set by the installation, also
  // on a folder that already exists.
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  // The inode tells a replaced file from one rewritten in place. Replacing leaves the old file's
  // bytes to a process that has it mapped; rewriting would change them underneath it.
  auto inode = [&] {
    struct stat info {};
    stat((folder / "libpictavo-frame-reader.so").c_str(), &info);
    return info.st_ino;
  };

  ASSERT_TRUE(install_web_extension(folder, "library one"));
  auto first = inode();
  ASSERT_TRUE(install_web_extension(folder, "library one"));
  EXPECT_EQ(inode(), first);  // a web process may have it mapped: left alone
  ASSERT_TRUE(install_web_extension(folder, "library two"));
  EXPECT_NE(inode(), first);

  std::ifstream file(folder / "libpictavo-frame-reader.so");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "library two");
  EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms(0700));
  EXPECT_EQ(std::filesystem::status(parent).permissions(), std::filesystem::perms(0700));
  // The literal is split because E is a hexadecimal digit: written in one piece, the escape would
  // swallow it.
  EXPECT_TRUE(
      embedded_web_extension().starts_with("\x7f"
                                           "ELF"));
  std::filesystem::remove_all(parent);
}

}  // namespace
}  // namespace pictavo
