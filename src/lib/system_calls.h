#pragma once
// The system calls that whole-file writes make, as one table of function pointers, so that a
// test can make any one of them fail the way a full disk or a failing drive would.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace pictavo {

struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* into, std::size_t size);
  ssize_t (*write)(int fd, const void* from, std::size_t size);
  int (*fchmod)(int fd, mode_t mode);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*stat)(const char* path, struct stat* info);
  int (*rename)(const char* from, const char* to);
  int (*renameat2)(int from_folder, const char* from, int to_folder, const char* to,
                   unsigned flags);
  int (*link)(const char* from, const char* to);
  int (*unlink)(const char* path);
  ssize_t (*getrandom)(void* into, std::size_t size, unsigned flags);
};

// The table in force: the operating system's unless a test has put another in place.
const SystemCalls& system_calls();

// The operating system's own calls, for a test table to start from.
const SystemCalls& real_system_calls();

// Puts `table` in force for one scope. For tests only, and only while no other thread writes
// files through the table.
class ScopedSystemCalls {
 public:
  explicit ScopedSystemCalls(const SystemCalls& table);
  ~ScopedSystemCalls();
  ScopedSystemCalls(const ScopedSystemCalls&) = delete;
  ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

 private:
  const SystemCalls* previous_;
};

}  // namespace pictavo
