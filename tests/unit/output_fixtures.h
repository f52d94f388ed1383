#pragma once
// Shared by the naming, encoding and saving tests.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <ctime>

namespace pictavo::testing {

// Friday 2025-03-07 09:05:02, the 66th day of the year.
inline std::tm march_seventh() {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 7;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 2;
  tm.tm_wday = 5;
  tm.tm_yday = 65;
  return tm;
}

// While it lives, files may not grow past `bytes`: a write fails with EFBIG after the file
// was created, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved_;
    small.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace pictavo::testing
