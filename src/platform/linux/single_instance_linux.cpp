#include "platform/linux/single_instance_linux.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lib/logging.h"

namespace pictavo {
namespace {

using Clock = std::chrono::steady_clock;

// How long a forwarding launch waits for the running instance to take its request.
constexpr std::chrono::seconds kForwardTimeout{5};

// Connections the listener serves at once.
constexpr std::size_t kMaxPeers = 64;

std::string errno_text(int err) { return std::generic_category().message(err); }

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

 private:
  int fd_ = -1;
};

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

// Serialises claim and release between launches: without it, two launches that both find
// a stale socket (or one that is bound but not yet listening) could each unlink the other's
// fresh socket and both become primary.
std::expected<Fd, std::string> lock_claim(const std::filesystem::path& socket_path) {
  const std::string lock_path = socket_path.native() + ".lock";
  Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    return std::unexpected(
        fmt::format("cannot open instance lock {}: {}", lock_path, errno_text(errno)));
  }
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return std::unexpected(
          fmt::format("cannot lock instance lock {}: {}", lock_path, errno_text(errno)));
    }
  }
  return fd;
}

std::string encode_request(const LaunchRequest& request) {
  nlohmann::json json = {{"args", request.args}, {"cwd", request.cwd}};
  // Arguments are bytes, not necessarily UTF-8; invalid sequences become U+FFFD rather
  // than failing the whole launch.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<LaunchRequest, std::string> decode_request(const std::string& text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return std::unexpected("not JSON");
  if (!json.is_object()) return std::unexpected("not a JSON object");
  const auto args = json.find("args");
  if (args == json.end() || !args->is_array()) return std::unexpected("\"args\" is not an array");
  const auto cwd = json.find("cwd");
  if (cwd == json.end() || !cwd->is_string()) return std::unexpected("\"cwd\" is not a string");
  LaunchRequest request;
  request.cwd = cwd->get<std::string>();
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::unexpected("\"args\" holds a non-string");
    request.args.push_back(arg.get<std::string>());
  }
  return request;
}

std::expected<void, std::string> send_all(int fd, std::string_view data,
                                          const std::filesystem::path& path) {
  while (!data.empty()) {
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

class UnixSocketInstance final : public SingleInstance {
 public:
  UnixSocketInstance(std::filesystem::path path, std::chrono::milliseconds peer_timeout)
      : path_(std::move(path)), peer_timeout_(peer_timeout) {}
  UnixSocketInstance(const UnixSocketInstance&) = delete;
  UnixSocketInstance& operator=(const UnixSocketInstance&) = delete;
  ~UnixSocketInstance() override { release(); }

  std::expected<InstanceRole, std::string> claim(const LaunchRequest& self) override {
    if (listen_fd_.valid()) return InstanceRole::Primary;
    const auto addr = socket_address(path_);
    if (!addr) return std::unexpected(addr.error());
    const std::string message = encode_request(self);
    const auto lock = lock_claim(path_);
    if (!lock) return std::unexpected(lock.error());

    // A stale socket is removed once; finding the path taken again means something else
    // keeps recreating it.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto bound = try_bind(*addr);
      if (!bound) return std::unexpected(bound.error());
      if (*bound) return InstanceRole::Primary;
      if (message.size() > kLaunchRequestLimit) {
        return std::unexpected(
            fmt::format("cannot forward launch request to {}: {} bytes exceed the limit of {}",
                        path_.string(), message.size(), kLaunchRequestLimit));
      }

      auto client = new_socket(path_);
      if (!client) return std::unexpected(client.error());
      const timeval timeout{kForwardTimeout.count(), 0};
      ::setsockopt(client->get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      if (::connect(client->get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
        auto sent = send_all(client->get(), message, path_);
        if (!sent) return std::unexpected(sent.error());
        return InstanceRole::Forwarded;
      }
      const int err = errno;
      if (err == ENOENT) continue;
      if (err != ECONNREFUSED) {
        return std::unexpected(fmt::format("cannot reach the running instance at {}: {}",
                                           path_.string(), errno_text(err)));
      }
      // Nobody listens: a leftover from an instance that died, or a stray file.
      if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(
            fmt::format("cannot remove stale socket {}: {}", path_.string(), errno_text(errno)));
      }
    }
    return std::unexpected(fmt::format(
        "cannot claim single-instance socket {}: the path stays taken", path_.string()));
  }

  void listen(std::function<void(LaunchRequest)> on_launch) override {
    if (!listen_fd_.valid() || listener_.joinable()) return;
    Fd wake(::eventfd(0, EFD_CLOEXEC));
    if (!wake.valid()) {
      logging::lib().error("cannot create wake-up event for single-instance listener {}: {}",
                           path_.string(), errno_text(errno));
      return;
    }
    wake_fd_ = std::move(wake);
    on_launch_ = std::move(on_launch);
    try {
      listener_ = std::thread([this] { listen_loop(); });
    } catch (const std::system_error& e) {
      logging::lib().error("cannot start single-instance listener {}: {}", path_.string(),
                           e.what());
    }
  }

  void release() override {
    if (listener_.joinable()) {
      const std::uint64_t one = 1;
      while (::write(wake_fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
      }
      listener_.join();
    }
    wake_fd_.reset();
    on_launch_ = nullptr;
    if (!listen_fd_.valid()) return;
    listen_fd_.reset();
    // Under the claim lock, so a launch that is replacing the socket right now cannot have
    // its fresh one removed. Without the lock, leaving the file is the safe side: the next
    // claim treats it as stale.
    const auto lock = lock_claim(path_);
    if (!lock) {
      logging::lib().warn("{}", lock.error());
      return;
    }
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && st.st_dev == bound_dev_ && st.st_ino == bound_ino_) {
      ::unlink(path_.c_str());
    }
  }

 private:
  // Binds and listens. Answers false when the path is already taken.
  std::expected<bool, std::string> try_bind(const sockaddr_un& addr) {
    auto fd = new_socket(path_);
    if (!fd) return std::unexpected(fd.error());
    int rc = 0;
    {
      // The socket file takes its mode from the umask at bind time; only this user may
      // connect. Claim runs at start-up, before other threads could create files.
      UmaskScope mask(0177);
      rc = ::bind(fd->get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    }
    if (rc != 0) {
      if (errno == EADDRINUSE) return false;
      return std::unexpected(fmt::format("cannot bind single-instance socket {}: {}",
                                         path_.string(), errno_text(errno)));
    }
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
      const int err = errno;
      ::unlink(path_.c_str());
      return std::unexpected(fmt::format("cannot stat single-instance socket {}: {}",
                                         path_.string(), errno_text(err)));
    }
    if ((st.st_mode & 07777) != 0600 && ::chmod(path_.c_str(), 0600) != 0) {
      const int err = errno;
      ::unlink(path_.c_str());
      return std::unexpected(fmt::format("cannot restrict single-instance socket {}: {}",
                                         path_.string(), errno_text(err)));
    }
    if (::listen(fd->get(), 16) != 0) {
      const int err = errno;
      ::unlink(path_.c_str());
      return std::unexpected(fmt::format("cannot listen on single-instance socket {}: {}",
                                         path_.string(), errno_text(err)));
    }
    bound_dev_ = st.st_dev;
    bound_ino_ = st.st_ino;
    listen_fd_ = std::move(*fd);
    return true;
  }

  // A connected launch whose request is still arriving.
  struct Peer {
    Fd fd;
    std::string text;
    Clock::time_point deadline;
  };

  enum class Progress { Waiting, Finished, Dropped };

  // Peers are served side by side, each against its own deadline, so connections that
  // never send anything cannot hold up a real launch behind them.
  void listen_loop() {
    std::vector<Peer> peers;  // in order of arrival, so deadlines ascend
    std::vector<pollfd> fds;
    for (;;) {
      fds.assign({{wake_fd_.get(), POLLIN, 0}, {listen_fd_.get(), POLLIN, 0}});
      for (const Peer& peer : peers) fds.push_back({peer.fd.get(), POLLIN, 0});
      int timeout = -1;
      if (!peers.empty()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(peers.front().deadline - Clock::now());
        timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        logging::lib().error("single-instance listener {} failed: {}", path_.string(),
                             errno_text(errno));
        return;
      }
      if (fds[0].revents != 0) return;
      // Peers first, in order of arrival: launches made one after another arrive in order.
      std::vector<Peer> waiting;
      for (std::size_t i = 0; i < peers.size(); ++i) {
        if (fds[2 + i].revents == 0 || read_more(peers[i]) == Progress::Waiting) {
          waiting.push_back(std::move(peers[i]));
        }
      }
      peers.swap(waiting);
      const auto now = Clock::now();
      while (!peers.empty() && peers.front().deadline <= now) {
        warn_ignored(fmt::format("the peer did not finish within {} ms", peer_timeout_.count()));
        peers.erase(peers.begin());
      }
      if (fds[1].revents != 0 && !accept_peer(peers)) {
        // Out of descriptors and the like: back off instead of spinning on a ready socket.
        pollfd wake{wake_fd_.get(), POLLIN, 0};
        if (::poll(&wake, 1, 100) > 0) return;
      }
    }
  }

  // Takes one waiting connection. False when accepting itself failed.
  bool accept_peer(std::vector<Peer>& peers) {
    Fd conn(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!conn.valid()) {
      const int err = errno;
      if (err == EINTR || err == EAGAIN || err == ECONNABORTED) return true;
      logging::lib().warn("cannot accept on single-instance socket {}: {}", path_.string(),
                          errno_text(err));
      return false;
    }
    ucred cred{};
    socklen_t cred_len = sizeof cred;
    if (::getsockopt(conn.get(), SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0) {
      warn_ignored(fmt::format("cannot identify the peer: {}", errno_text(errno)));
      return true;
    }
    if (cred.uid != ::getuid()) {
      logging::lib().warn("ignored a launch request on {} from uid {}", path_.string(), cred.uid);
      return true;
    }
    // A bounded number of peers: past it the oldest goes, so a flood of idle connections
    // costs descriptors only up to the bound and a new launch is still taken at once.
    if (peers.size() >= kMaxPeers) {
      warn_ignored("too many launches at once");
      peers.erase(peers.begin());
    }
    Peer peer{std::move(conn), {}, Clock::now() + peer_timeout_};
    // A launch writes right after connecting, so its request is usually there already.
    if (read_more(peer) == Progress::Waiting) peers.push_back(std::move(peer));
    return true;
  }

  // Reads what the peer has sent so far; on its end of file, hands the request on.
  Progress read_more(Peer& peer) {
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(peer.fd.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return Progress::Waiting;
        warn_ignored(errno_text(errno));
        return Progress::Dropped;
      }
      if (n == 0) break;
      peer.text.append(buffer, static_cast<std::size_t>(n));
      if (peer.text.size() > kLaunchRequestLimit) {
        warn_ignored(fmt::format("longer than the limit of {} bytes", kLaunchRequestLimit));
        return Progress::Dropped;
      }
    }
    auto request = decode_request(peer.text);
    if (!request) {
      warn_ignored(request.error());
      return Progress::Dropped;
    }
    try {
      on_launch_(std::move(*request));
    } catch (const std::exception& e) {
      logging::lib().error("launch request handler failed: {}", e.what());
    } catch (...) {
      logging::lib().error("launch request handler failed: {}", "unknown exception");
    }
    return Progress::Finished;
  }

  void warn_ignored(const std::string& reason) {
    logging::lib().warn("ignored a launch request on {}: {}", path_.string(), reason);
  }

  std::filesystem::path path_;
  std::chrono::milliseconds peer_timeout_;
  Fd listen_fd_;
  Fd wake_fd_;
  dev_t bound_dev_ = 0;
  ino_t bound_ino_ = 0;
  std::function<void(LaunchRequest)> on_launch_;
  std::thread listener_;
};

}  // namespace

std::unique_ptr<SingleInstance> make_unix_socket_instance(std::filesystem::path socket_path,
                                                          std::chrono::milliseconds peer_timeout) {
  return std::make_unique<UnixSocketInstance>(std::move(socket_path), peer_timeout);
}

}  // namespace pictavo
