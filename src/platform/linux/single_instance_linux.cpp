#include "platform/linux/single_instance_linux.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lib/logging.h"

namespace pictavo {
namespace {

using Clock = std::chrono::steady_clock;

// Connections the listener serves at once.
constexpr std::size_t kMaxPeers = 64;

std::string errno_text(int err) { return std::generic_category().message(err); }

class UnixSocketInstance final : public SingleInstance {
 public:
  UnixSocketInstance(std::filesystem::path path, std::chrono::milliseconds peer_timeout)
      : path_(std::move(path)), peer_timeout_(peer_timeout) {}
  UnixSocketInstance(const UnixSocketInstance&) = delete;
  UnixSocketInstance& operator=(const UnixSocketInstance&) = delete;
  ~UnixSocketInstance() override { release(); }

  std::expected<InstanceRole, std::string> claim(const LaunchRequest& self) override {
    if (claimed_.listener.valid()) return InstanceRole::Primary;
    auto claimed = claim_socket(path_, self);
    if (!claimed) return std::unexpected(claimed.error());
    if (!*claimed) return InstanceRole::Forwarded;
    claimed_ = std::move(**claimed);
    return InstanceRole::Primary;
  }

  void adopt(ClaimedSocket claimed) { claimed_ = std::move(claimed); }

  void listen(std::function<void(LaunchRequest)> on_launch) override {
    if (!claimed_.listener.valid() || listener_.joinable()) return;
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
    if (!claimed_.listener.valid()) return;
    if (auto given_up = give_up_socket(path_, claimed_); !given_up) {
      logging::lib().warn("{}", given_up.error());
    }
  }

 private:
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
      fds.assign({{wake_fd_.get(), POLLIN, 0}, {claimed_.listener.get(), POLLIN, 0}});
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
    Fd conn(::accept4(claimed_.listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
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
  ClaimedSocket claimed_;
  Fd wake_fd_;
  std::function<void(LaunchRequest)> on_launch_;
  std::thread listener_;
};

}  // namespace

std::unique_ptr<SingleInstance> make_unix_socket_instance(std::filesystem::path socket_path,
                                                          std::chrono::milliseconds peer_timeout) {
  return std::make_unique<UnixSocketInstance>(std::move(socket_path), peer_timeout);
}

std::expected<std::unique_ptr<SingleInstance>, std::string> adopt_unix_socket_instance(
    std::filesystem::path socket_path, int fd, std::chrono::milliseconds peer_timeout) {
  auto claimed = adopt_socket(socket_path, fd);
  if (!claimed) return std::unexpected(claimed.error());
  auto instance = std::make_unique<UnixSocketInstance>(std::move(socket_path), peer_timeout);
  instance->adopt(std::move(*claimed));
  return instance;
}

}  // namespace pictavo
