#pragma once
// The claiming half of the single instance, with nothing of the toolkit or the log in it, so
// that the launcher can claim or forward before the program's libraries are loaded.
//
// The first launch binds a Unix stream socket and listens; a later launch connects, writes
// {"args": [...], "cwd": "..."} as JSON and closes. A launcher that claimed the socket hands
// it to the program across exec, naming the descriptor in kInheritedSocketVariable.
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/single_instance.h"

namespace pictavo {

// Longest request the listener reads; anything longer is dropped.
inline constexpr std::size_t kLaunchRequestLimit = std::size_t{1} << 20;

inline constexpr const char* kInheritedSocketVariable = "PICTAVO_INSTANCE_FD";

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The listening socket of the primary instance, and the file it is bound to, so that giving
// the claim up removes that file only.
struct ClaimedSocket {
  Fd listener;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Binds `socket_path` and answers the listening socket, or hands `self` to the instance that
// holds the path and answers nothing. A stale socket (nobody listening) is replaced.
std::expected<std::optional<ClaimedSocket>, std::string> claim_socket(
    const std::filesystem::path& socket_path, const LaunchRequest& self);

// Takes over a socket that was claimed for `socket_path` by another process image: it must be
// a listening Unix socket bound to that path. The descriptor is closed on exec from now on.
std::expected<ClaimedSocket, std::string> adopt_socket(const std::filesystem::path& socket_path,
                                                       int fd);

// The descriptor a launcher handed down, once: the variable is removed, so that programs this
// process starts do not see it. Nothing when it is unset.
std::expected<std::optional<int>, std::string> take_inherited_socket();

// Closes the socket and removes its file, unless the file is no longer the one it was bound
// to. An error (the lock could not be taken) leaves the file, which the next claim treats as
// stale.
std::expected<void, std::string> give_up_socket(const std::filesystem::path& socket_path,
                                                ClaimedSocket& claimed);

std::string encode_request(const LaunchRequest& request);
std::expected<LaunchRequest, std::string> decode_request(const std::string& text);

}  // namespace pictavo
