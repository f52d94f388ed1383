#pragma once
// Single instance over a Unix stream socket (see instance_socket.h), with the listener that
// serves later launches in the running instance.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/linux/instance_socket.h"
#include "platform/single_instance.h"

namespace pictavo {

// `socket_path` is normally $XDG_RUNTIME_DIR/com.norvane.pictavo.sock. `peer_timeout`
// bounds how long one connected peer may take to deliver its request, so a stuck peer
// cannot hold up later launches.
std::unique_ptr<SingleInstance> make_unix_socket_instance(
    std::filesystem::path socket_path,
    std::chrono::milliseconds peer_timeout = std::chrono::seconds(2));

// An instance whose claim was made before exec, by the launcher: `fd` is its listening socket
// for `socket_path`, and claim() answers Primary at once.
std::expected<std::unique_ptr<SingleInstance>, std::string> adopt_unix_socket_instance(
    std::filesystem::path socket_path, int fd,
    std::chrono::milliseconds peer_timeout = std::chrono::seconds(2));

}  // namespace pictavo
