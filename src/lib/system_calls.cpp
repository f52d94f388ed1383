/*
 * Keeps one process-wide pointer to the table of system calls that file-writing code goes through.
 * It starts at a constant table that forwards to the operating system; a ScopedSystemCalls
 * exchanges it for another and its destructor puts the earlier pointer back. Since each scope
 * remembers only its predecessor, nested scopes must end in the reverse order of their
 * construction.
 */
#include "lib/system_calls.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace pictavo {
namespace {

// Wrappers rather than the functions themselves: open is variadic, and each takes its
// arguments exactly as the table spells them.
const SystemCalls kRealCalls = {
    .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    .read = [](int fd, void* into, std::size_t size) { return ::read(fd, into, size); },
    .write = [](int fd, const void* from, std::size_t size) { return ::write(fd, from, size); },
    .fchmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
    .fsync = [](int fd) { return ::fsync(fd); },
    .close = [](int fd) { return ::close(fd); },
    .stat = [](const char* path, struct stat* info) { return ::stat(path, info); },
    .rename = [](const char* from, const char* to) { return ::rename(from, to); },
    .renameat2 =
        [](int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
          return ::renameat2(from_folder, from, to_folder, to, flags);
        },
    .link = [](const char* from, const char* to) { return ::link(from, to); },
    .unlink = [](const char* path) { return ::unlink(path); },
    .getrandom = [](void* into, std::size_t size,
                    unsigned flags) { return ::getrandom(into, size, flags); },
};

std::atomic<const SystemCalls*> in_force{&kRealCalls};

}  // namespace

// The acquire load pairs with the releasing exchange and store below, so a thread that sees a new
// pointer also sees the table filled in before it.
const SystemCalls& system_calls() { return *in_force.load(std::memory_order_acquire); }

const SystemCalls& real_system_calls() { return kRealCalls; }

// Only the address is kept: `table` must outlive this object.
ScopedSystemCalls::ScopedSystemCalls(const SystemCalls& table)
    : previous_(in_force.exchange(&table, std::memory_order_acq_rel)) {}

ScopedSystemCalls::~ScopedSystemCalls() { in_force.store(previous_, std::memory_order_release); }

}  // namespace pictavo
