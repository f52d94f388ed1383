/*
 * Lets one process listen on a Unix socket path while later launches hand it their arguments and
 * working folder as JSON. claim_socket takes a file lock, tries to bind, and if the path is taken
 * connects and forwards its request, removing the socket file when nobody listens. give_up_socket
 * takes the same lock and removes the file only if it is still the claimed one, by device and
 * inode. A process that was handed an open listener instead gets its number from
 * take_inherited_socket, and adopt_socket checks it against the path.
 */
#include "platform/linux/instance_socket.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

namespace pictavo {
namespace {

// How long a forwarding launch waits for the running instance to take its request.
constexpr long kForwardTimeoutSeconds = 5;

std::string errno_text(int err) { return std::generic_category().message(err); }

// The umask belongs to the whole process, so it is changed only for the life of this object and
// then put back.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  UmaskScope(const UmaskScope&) = delete;
  UmaskScope& operator=(const UmaskScope&) = delete;
  ~UmaskScope() { ::umask(previous_); }

 private:
  mode_t previous_;
};

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // One byte stays reserved for the closing zero, which the zeroed struct supplies: with the 108
  // bytes Linux gives sun_path, the longest path is 107.
  if (text.empty() || text.size() >= sizeof(addr.sun_path)) {
    return std::unexpected(
        fmt::format("cannot use single-instance socket {}: path length {} "
                    "is outside 1..{}",
                    text, text.size(), sizeof(addr.sun_path) - 1));
  }
  std::memcpy(addr.sun_path, text.data(), text.size());
  return addr;
}

std::expected<Fd, std::string> new_socket(const std::filesystem::path& path) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    return std::unexpected(
        fmt::format("cannot create socket for {}: {}", path.string(), errno_text(errno)));
  }
  return fd;
}

std::expected<void, std::string> send_all(int fd, std::string_view data,
                                          const std::filesystem::path& path) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a peer that has closed into an EPIPE error here; otherwise SIGPIPE could
    // end this process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(
          fmt::format("cannot forward launch request to {}: {}", path.string(), errno_text(errno)));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Binds and listens. Answers nothing when the path is already taken.
std::expected<std::optional<ClaimedSocket>, std::string> try_bind(const std::filesystem::path& path,
                                                                  const sockaddr_un& addr) {
  auto fd = new_socket(path);
  if (!fd) return std::unexpected(fd.error());
  int rc = 0;
  {
    // The socket file takes its mode from the umask at bind time; only this user may
    // connect. Claim runs at start-up, before other threads could create files.
    UmaskScope mask(0177);
    rc = ::bind(fd->get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0) {
    // bind reports this for any existing file at the path, live socket or leftover. claim_socket
    // finds out which by connecting.
    if (errno == EADDRINUSE) return std::nullopt;
    return std::unexpected(
        fmt::format("cannot bind single-instance socket {}: {}", path.string(), errno_text(errno)));
  }
  // The identity must come from the path: fstat on the descriptor would describe the socket
  // object, not the file that give_up_socket later compares.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int err = errno;
    ::unlink(path.c_str());
    return std::unexpected(
        fmt::format("cannot stat single-instance socket {}: {}", path.string(), errno_text(err)));
  }
  if ((st.st_mode & 07777) != 0600 && ::chmod(path.c_str(), 0600) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return std::unexpected(fmt::format("cannot restrict single-instance socket {}: {}",
                                       path.string(), errno_text(err)));
  }
  // Until this call a connecting launch is refused, just as with a stale socket. The claim lock
  // keeps other launches from connecting in that gap.
  if (::listen(fd->get(), 16) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return std::unexpected(fmt::format("cannot listen on single-instance socket {}: {}",
                                       path.string(), errno_text(err)));
  }
  return ClaimedSocket{std::move(*fd), st.st_dev, st.st_ino};
}

// Answers -1 on failure, which matches neither value adopt_socket tests for.
int socket_option(int fd, int name) {
  int value = 0;
  socklen_t length = sizeof value;
  return ::getsockopt(fd, SOL_SOCKET, name, &value, &length) == 0 ? value : -1;
}

// Serialises claim and release between launches. Without it, two launches that both find a stale
// socket (or one that is bound but not yet listening) could each unlink the other's fresh socket
// and both become primary.
std::expected<Fd, std::string> lock_claim(const std::filesystem::path& socket_path) {
  // The lock needs a file of its own because the socket file is removed and recreated. The lock
  // file stays in place: unlinking it would let two launches lock different files under one name.
  const std::string lock_path = socket_path.native() + ".lock";
  Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return std::unexpected(
        fmt::format("cannot open instance lock {}: {}", lock_path, errno_text(errno)));
  }
  // The lock lasts as long as the returned descriptor is open, so callers keep it in a local until
  // their work on the path is done.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return std::unexpected(
          fmt::format("cannot lock instance lock {}: {}", lock_path, errno_text(errno)));
    }
  }
  return fd;
}

}  // namespace

std::string encode_request(const LaunchRequest& request) {
  // These two keys are the whole format and must match what decode_request looks up.
  nlohmann::json json = {{"args", request.args}, {"cwd", request.cwd}};
  // Arguments are bytes, not necessarily UTF-8; invalid sequences become U+FFFD rather
  // than failing the whole launch.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<LaunchRequest, std::string> decode_request(const std::string& text) {
  // With exceptions switched off, bad input yields a discarded value, tested on the next line.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return std::unexpected("not JSON");
  if (!json.is_object()) return std::unexpected("not a JSON object");
  const auto args = json.find("args");
  if (args == json.end() || !args->is_array()) return std::unexpected("\"args\" is not an array");
  const auto cwd = json.find("cwd");
  if (cwd == json.end() || !cwd->is_string()) return std::unexpected("\"cwd\" is not a string");
  LaunchRequest request;
  request.cwd = cwd->get<std::string>();
  // One argument of the wrong type refuses the whole request. An empty list is accepted, and
  // unknown keys are ignored.
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::unexpected("\"args\" holds a non-string");
    request.args.push_back(arg.get<std::string>());
  }
  return request;
}

// Has three outcomes: a socket means this process is now the primary, an empty optional means the
// request was sent to the running instance, and an error means neither happened.
std::expected<std::optional<ClaimedSocket>, std::string> claim_socket(
    const std::filesystem::path& socket_path, const LaunchRequest& self) {
  const auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  const std::string message = encode_request(self);
  // Held until return, so that bind, connect and unlink act as one step towards other launches.
  const auto lock = lock_claim(socket_path);
  if (!lock) return std::unexpected(lock.error());

  // A stale socket is removed once; finding the path taken again means something else
  // keeps recreating it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto bound = try_bind(socket_path, *addr);
    if (!bound) return std::unexpected(bound.error());
    if (*bound) return bound;
    // Checked only once the path is known to be taken, so an oversized request does not stop a
    // launch from becoming the primary.
    if (message.size() > kLaunchRequestLimit) {
      return std::unexpected(
          fmt::format("cannot forward launch request to {}: {} bytes exceed the limit of {}",
                      socket_path.string(), message.size(), kLaunchRequestLimit));
    }

    auto client = new_socket(socket_path);
    if (!client) return std::unexpected(client.error());
    // On Linux the send timeout also bounds connect, which can block while the listener's queue is
    // full. Other launches wait on the claim lock meanwhile.
    const timeval timeout{kForwardTimeoutSeconds, 0};
    ::setsockopt(client->get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(client->get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      auto sent = send_all(client->get(), message, socket_path);
      if (!sent) return std::unexpected(sent.error());
      // No length or end mark is sent, so the closing of the connection is what ends the message.
      return std::nullopt;
    }
    const int err = errno;
    // The file vanished between bind and connect, so the next attempt can bind. This uses up one
    // of the two attempts.
    if (err == ENOENT) continue;
    // Only a refused connection shows that nobody listens. After any other error, such as a
    // timeout, an instance may still be there, so its file is left alone.
    if (err != ECONNREFUSED) {
      return std::unexpected(fmt::format("cannot reach the running instance at {}: {}",
                                         socket_path.string(), errno_text(err)));
    }
    // Nobody listens: a leftover from an instance that died, or a stray file.
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(fmt::format("cannot remove stale socket {}: {}", socket_path.string(),
                                         errno_text(errno)));
    }
  }
  return std::unexpected(fmt::format("cannot claim single-instance socket {}: the path stays taken",
                                     socket_path.string()));
}

std::expected<void, std::string> give_up_socket(const std::filesystem::path& socket_path,
                                                ClaimedSocket& claimed) {
  // Closed before the lock is awaited, so new launches are refused at once instead of queueing for
  // a process that is leaving. This holds even if the lock then fails.
  claimed.listener.reset();
  // Under the claim lock, so a launch that is replacing the socket right now cannot have its
  // fresh one removed.
  const auto lock = lock_claim(socket_path);
  if (!lock) return std::unexpected(lock.error());
  struct stat st {};
  // If another launch has already replaced the socket, the device or inode differs and its file
  // stays.
  if (::stat(socket_path.c_str(), &st) == 0 && st.st_dev == claimed.dev &&
      st.st_ino == claimed.ino) {
    ::unlink(socket_path.c_str());
  }
  return {};
}

// Takes ownership of fd only after every check has passed; on an error the descriptor is left open
// and still belongs to the caller.
std::expected<ClaimedSocket, std::string> adopt_socket(const std::filesystem::path& socket_path,
                                                       int fd) {
  const auto refused = [&](std::string_view why) {
    return std::unexpected(fmt::format("cannot take over single-instance socket {} from fd {}: {}",
                                       socket_path.string(), fd, why));
  };
  const auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  sockaddr_un bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    return refused(errno_text(errno));
  }
  if (bound.sun_family != AF_UNIX || socket_option(fd, SO_TYPE) != SOCK_STREAM ||
      socket_option(fd, SO_ACCEPTCONN) != 1) {
    return refused("not a listening Unix stream socket");
  }
  // The reported length counts the family field too. For "/run/a" it is 2 + 6 + 1 = 9, leaving 7
  // bytes in which strnlen finds 6. An unnamed or abstract socket yields an empty name, which
  // never matches because socket_address refuses empty paths.
  const std::size_t name_length = length - offsetof(sockaddr_un, sun_path);
  if (std::string_view(bound.sun_path, ::strnlen(bound.sun_path, name_length)) !=
      std::string_view(addr->sun_path)) {
    return refused("bound to another path");
  }
  // The flag must be off for a descriptor to survive exec; setting it again keeps the listener out
  // of programs started from here.
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return refused(errno_text(errno));
  ClaimedSocket claimed{Fd(fd)};
  // Nothing replaces a socket that has a listener, so this is still the file it was bound to.
  // Should it be gone, the claim is kept and release leaves the path alone.
  struct stat st {};
  if (::stat(socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    claimed.dev = st.st_dev;
    claimed.ino = st.st_ino;
  }
  return claimed;
}

std::expected<std::optional<int>, std::string> take_inherited_socket() {
  const char* value = std::getenv(kInheritedSocketVariable);
  if (value == nullptr) return std::nullopt;
  // Copied before the variable is removed, since unsetenv may invalidate the pointer. Removing it
  // keeps later child processes from seeing a number that means nothing to them.
  const std::string text = value;
  ::unsetenv(kInheritedSocketVariable);
  int fd = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  // The whole text must be a number: "7" is accepted, "7x" stops before its end, "-1" parses but
  // is negative, and empty text is a parse error.
  if (error != std::errc() || end != text.data() + text.size() || fd < 0) {
    return std::unexpected(
        fmt::format("cannot use {}={}: not a descriptor number", kInheritedSocketVariable, text));
  }
  return fd;
}

}  // namespace pictavo
