#pragma once
// Single instance over a Unix stream socket. The first launch binds the socket and listens;
// a later launch connects, writes {"args": [...], "cwd": "..."} as JSON and closes.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

#include "platform/single_instance.h"

namespace pictavo {

// Longest request the listener reads; anything longer is dropped.
inline constexpr std::size_t kLaunchRequestLimit = std::size_t{1} << 20;

// `socket_path` is normally $XDG_RUNTIME_DIR/com.norvane.pictavo.sock. `peer_timeout`
// bounds how long one connected peer may take to deliver its request, so a stuck peer
// cannot hold up later launches.
std::unique_ptr<SingleInstance> make_unix_socket_instance(
    std::filesystem::path socket_path,
    std::chrono::milliseconds peer_timeout = std::chrono::seconds(2));

}  // namespace pictavo
