// Dropping a library's loader pages: clean read-only mappings give theirs up and read the same
// afterwards; a mapping the process wrote to (relocated data) keeps its own copies.
#include "platform/linux/loader_pages.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace pictavo {
namespace {

constexpr std::size_t kPages = 64;

// The resident kB of the mapping that starts at `address`, from /proc/self/smaps.
std::uint64_t resident_kb(const void* address) {
  const std::string smaps = loader_pages_detail::read_all("/proc/self/smaps");
  const std::string head = fmt::format("{:x}-", reinterpret_cast<std::uintptr_t>(address));
  auto at = smaps.find("\n" + head);
  if (at == std::string::npos) return ~std::uint64_t{0};
  auto rss = smaps.find("\nRss:", at + 1);
  return loader_pages_detail::field_kb(std::string_view(smaps).substr(rss + 1, 40));
}

class LoaderPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (const char* name : {"library", "other"}) {
      std::string path =
          fmt::format("{}/pictavo-loader-pages-{}-{}",
                      std::filesystem::temp_directory_path().string(), getpid(), name);
      int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      std::vector<char> bytes(kPages * page_);
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i / page_ + 1);
      ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      fds_.push_back(fd);
      paths_.push_back(path);
    }
  }
  void TearDown() override {
    for (auto& [address, length] : maps_) munmap(address, length);
    for (int fd : fds_) close(fd);
    for (auto& path : paths_) unlink(path.c_str());
  }

  // A private mapping of one of the files, every page read; `relocated` writes a byte into
  // each page and then makes it read-only, as the loader does with relocated data.
  char* map(std::size_t file, bool relocated) {
    const std::size_t length = kPages * page_;
    void* address =
        mmap(nullptr, length, PROT_READ | (relocated ? PROT_WRITE : 0), MAP_PRIVATE, fds_[file], 0);
    EXPECT_NE(address, MAP_FAILED);
    maps_.emplace_back(address, length);
    auto* bytes = static_cast<char*>(address);
    volatile char sum = 0;
    for (std::size_t i = 0; i < kPages; ++i) {
      if (relocated) bytes[i * page_] = 'R';
      sum = sum + bytes[i * page_ + 1];
    }
    if (relocated) mprotect(address, length, PROT_READ);
    return bytes;
  }

  std::size_t page_ = 4096;
  std::vector<int> fds_;
  std::vector<std::string> paths_;
  std::vector<std::pair<void*, std::size_t>> maps_;
};

TEST_F(LoaderPagesTest, DropsOnlyCleanMappingsOfTheChosenFiles) {
  char* clean = map(0, false);
  char* relocated = map(0, true);
  char* other = map(1, false);
  const std::uint64_t all_kb = kPages * page_ / 1024;
  ASSERT_EQ(resident_kb(clean), all_kb);

  const std::string& library = paths_[0];
  std::uint64_t released =
      release_loader_pages([&](std::string_view path) { return path == library; });

  EXPECT_EQ(released, all_kb);
  EXPECT_EQ(resident_kb(clean), 0u);
  EXPECT_EQ(resident_kb(relocated), all_kb);
  EXPECT_EQ(resident_kb(other), all_kb);
  for (std::size_t i = 0; i < kPages; ++i) {
    ASSERT_EQ(clean[i * page_], static_cast<char>(i + 1)) << "page " << i << " read back";
    ASSERT_EQ(relocated[i * page_], 'R') << "page " << i << " lost its written byte";
    ASSERT_EQ(relocated[i * page_ + 1], static_cast<char>(i + 1));
  }
}

}  // namespace
}  // namespace pictavo
