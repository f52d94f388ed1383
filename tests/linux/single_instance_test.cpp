/*
 * Drives the single-instance claim over real Unix sockets, each test in a temporary folder of its
 * own. The first claim on a path makes an instance the primary; a later claim sends its
 * LaunchRequest through the socket, and the primary's listener passes it to a callback that stores
 * it in an Inbox, where the test waits for it. Requests that are turned away show only in the log
 * file, so the fixture starts logging and tests read the text back. An instance must claim before
 * it listens, and the Inbox must outlive it. The last tests cover taking over a socket from an
 * inherited descriptor and the environment variable that names one.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "lib/logging.h"
#include "platform/linux/single_instance_linux.h"

namespace pictavo {

// Lives in the request type's own namespace so that comparisons of whole vectors inside the
// standard library and GoogleTest find it by argument lookup.
static bool operator==(const LaunchRequest& a, const LaunchRequest& b) {
  return a.args == b.args && a.cwd == b.cwd;
}

// GoogleTest calls this for failed comparisons. As JSON, quotes, line breaks and empty arguments
// stay visible in the message.
static void PrintTo(const LaunchRequest& r, std::ostream* os) {
  *os << nlohmann::json{{"args", r.args}, {"cwd", r.cwd}}.dump();
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An upper bound for waits that normally end at once; only a failing test takes this long.
constexpr auto kPatience = 30s;

// Carries requests from the listener to the test's thread, with `mu` guarding `received`. The
// callback keeps a bare pointer to the Inbox, so a listener still running after it is gone would
// write into freed memory.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<LaunchRequest> received;

  std::function<void(LaunchRequest)> callback() {
    return [this](LaunchRequest r) {
      std::lock_guard lock(mu);
      received.push_back(std::move(r));
      cv.notify_all();
    };
  }
  // Waits for `n` requests and answers what arrived.
  std::vector<LaunchRequest> wait_for(std::size_t n) {
    std::unique_lock lock(mu);
    // The condition is checked before sleeping, so requests that came earlier count. On a timeout
    // the answer is simply what is there, and the caller's comparison then shows what is missing;
    // it can also hold more than `n`.
    cv.wait_for(lock, kPatience, [&] { return received.size() >= n; });
    return received;
  }
};

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address starts zeroed and the last byte is never written, so the path stays terminated. A
  // path too long for the field is cut short.
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  return addr;
}

// A client that is not the program: connects and writes whatever it is given.
class RawClient {
 public:
  explicit RawClient(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // A listener that stops accepting fails the connect in the end instead of hanging it.
    const timeval patience{kPatience.count(), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    const auto addr = address_of(path);
    // Kept for the test to check, because a constructor cannot use the ASSERT macros.
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  // The destructor closes the descriptor, so a copy would close it a second time.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  // Closing is also how a request ends: the listener then reads the end of the data.
  ~RawClient() { ::close(fd_); }

  bool connected() const { return connected_; }
  // Stops at the first error: the listener may hang up on an oversized request.
  void write(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a hang-up by the
      // listener into an error, where SIGPIPE would end the whole test process.
      const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

// A file that cannot be opened reads as empty, so the log can be polled before it exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pictavo-si-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    socket_ = dir_ / "com.norvane.pictavo.sock";
    ASSERT_TRUE(logging::init(dir_ / "logs", false).has_value());
  }
  void TearDown() override {
    // Logging stops first, because its file lies in the folder removed next.
    logging::shutdown();
    fs::remove_all(dir_);
  }

  std::string log() { return read_file(dir_ / "logs" / logging::kLogFileName); }

  // Waits until the log holds `text`; answers whether it came.
  bool wait_for_log(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Reads the whole file again every 10 ms, since the line is written by another thread at a
    // time the test does not know.
    while (log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Plays a later launch from start to end: the instance is gone on return, so a claim it won
  // would be given up again. On an error it answers Primary, which makes the callers' checks for
  // Forwarded fail as well.
  InstanceRole claim_as(const LaunchRequest& request) {
    auto instance = make_unix_socket_instance(socket_);
    auto role = instance->claim(request);
    EXPECT_TRUE(role.has_value()) << role.error();
    return role.value_or(InstanceRole::Primary);
  }

  fs::path dir_;
  fs::path socket_;
};

// The primary's own request. It is not delivered to its inbox, so the comparisons below list only
// what later launches sent.
const LaunchRequest kSelf{{"/usr/bin/pictavo"}, "/"};

TEST_F(SingleInstanceTest, LaterLaunchesDeliverTheirArgumentsAndFolderExactly) {
  Inbox inbox;  // outlives the instances whose listeners call it
  // Chosen to break careless encoding: an empty argument, quotes and backslashes, text beyond
  // ASCII, a line break, an argument that looks like a request itself, no arguments at all, and
  // one so long that a single read is unlikely to bring it whole.
  const LaunchRequest cases[] = {
      {{"/usr/bin/pictavo", "--capture", "window"}, "/home/ada/My Pictures"},
      {{"pictavo", "", "a b", "quote\" back\\slash", "naïve ✓", "line\nbreak", R"({"args":[]})"},
       "/tmp/ü dir"},
      {{}, ""},
      {{"pictavo", std::string(200'000, 'x')}, "/"},
  };
  auto primary = make_unix_socket_instance(socket_);
  ASSERT_EQ(primary->claim(kSelf).value(), InstanceRole::Primary);
  // The first one arrives before the listener runs and waits in the backlog.
  ASSERT_EQ(claim_as(cases[0]), InstanceRole::Forwarded);
  primary->listen(inbox.callback());
  for (std::size_t i = 1; i < std::size(cases); ++i) {
    ASSERT_EQ(claim_as(cases[i]), InstanceRole::Forwarded);
  }
  // The order counts too: the request from the backlog comes first, then the others as they were
  // sent.
  EXPECT_EQ(inbox.wait_for(std::size(cases)),
            std::vector<LaunchRequest>(std::begin(cases), std::end(cases)));
}

TEST_F(SingleInstanceTest, SocketIsPrivateWhateverTheUmask) {
  // With no umask a freshly bound socket would be open to everyone, so the 0600 below has to come
  // from claim itself.
  const mode_t previous = ::umask(0);
  auto primary = make_unix_socket_instance(socket_);
  const auto role = primary->claim(kSelf);
  // The umask can only be read by setting it: this call puts the old one back and answers what
  // claim left behind. It comes before the assertions, so a failure does not leave the process
  // with umask 0.
  const mode_t during = ::umask(previous);
  ASSERT_EQ(role.value(), InstanceRole::Primary);
  EXPECT_EQ(during, 0u) << "the caller's umask is restored";
  struct stat st {};
  ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(SingleInstanceTest, LeftoverAtTheSocketPathIsReplaced) {
  // The lambdas capture nothing, so they convert to plain function pointers.
  struct Case {
    const char* name;
    void (*leave)(const fs::path&);
  };
  const Case cases[] = {
      {"socket of an instance that died without cleaning up",
       [](const fs::path& path) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         const auto addr = address_of(path);
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
         // Closing a Unix socket does not remove its file. What stays behind is a name that exists
         // but refuses connections, as after a crash.
         ASSERT_EQ(::listen(fd, 1), 0);
         ::close(fd);
       }},
      {"regular file", [](const fs::path& path) { std::ofstream(path) << "junk"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.leave(socket_);
    ASSERT_TRUE(fs::exists(socket_));
    Inbox inbox;  // outlives the instance whose listener calls it
    auto primary = make_unix_socket_instance(socket_);
    ASSERT_EQ(primary->claim(kSelf).value(), InstanceRole::Primary);
    struct stat st {};
    ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    primary->listen(inbox.callback());
    const LaunchRequest later{{"pictavo", "--capture"}, "/srv"};
    ASSERT_EQ(claim_as(later), InstanceRole::Forwarded);
    EXPECT_EQ(inbox.wait_for(1), std::vector<LaunchRequest>{later});
    // Has to free the path, also for the next round: binding to a name that still exists fails.
    primary->release();
    EXPECT_FALSE(fs::exists(socket_));
  }
}

TEST_F(SingleInstanceTest, MalformedRequestsAreIgnoredAndTheListenerCarriesOn) {
  Inbox inbox;  // outlives the instances whose listeners call it
  struct Case {
    std::string payload;
    const char* warning;
  };
  // The argument alone has as many characters as the limit allows bytes, so the JSON around it
  // takes the request over.
  const std::string oversized =
      nlohmann::json{{"args", {std::string(kLaunchRequestLimit, 'x')}}, {"cwd", "/"}}.dump();
  const Case cases[] = {
      {"", "not JSON"},
      {"--capture", "not JSON"},
      {R"({"args": ["pictavo"], "cwd": "/")", "not JSON"},
      {R"(["pictavo", "--capture"])", "not a JSON object"},
      {R"({"args": "pictavo --capture", "cwd": "/"})", "\"args\" is not an array"},
      {R"({"cwd": "/"})", "\"args\" is not an array"},
      {R"({"args": ["pictavo", 7], "cwd": "/"})", "\"args\" holds a non-string"},
      {R"({"args": ["pictavo"]})", "\"cwd\" is not a string"},
      {R"({"args": ["pictavo"], "cwd": null})", "\"cwd\" is not a string"},
      {oversized, "longer than the limit of 1048576 bytes"},
  };
  auto primary = make_unix_socket_instance(socket_);
  ASSERT_EQ(primary->claim(kSelf).value(), InstanceRole::Primary);
  primary->listen(inbox.callback());
  for (const auto& c : cases) {
    // Destroyed at the end of each round, and that close ends the request. For the empty payload,
    // the connection opening and closing is all the listener sees.
    RawClient client(socket_);
    ASSERT_TRUE(client.connected());
    client.write(c.payload);
  }
  const LaunchRequest valid{{"pictavo", "--capture", "fullscreen"}, "/home"};
  ASSERT_EQ(claim_as(valid), InstanceRole::Forwarded);
  // Exactly one request must have come through, so none of the malformed ones reached the
  // callback.
  EXPECT_EQ(inbox.wait_for(1), std::vector<LaunchRequest>{valid});

  const std::string text = log();
  // Moves past each line found, so equal warnings are counted separately: the three "not JSON"
  // cases need three lines, in the order they were sent.
  std::size_t from = 0;
  for (const auto& c : cases) {
    const std::string line = fmt::format("[pictavo_lib][WARN] ignored a launch request on {}: {}\n",
                                         socket_.string(), c.warning);
    const auto at = text.find(line, from);
    EXPECT_NE(at, std::string::npos) << "missing, or out of order: " << line;
    if (at != std::string::npos) from = at + line.size();
  }
}

TEST_F(SingleInstanceTest, StuckPeerIsCutOffAfterItsTimeout) {
  Inbox inbox;  // outlives the instances whose listeners call it
  auto primary = make_unix_socket_instance(socket_, 200ms);
  ASSERT_EQ(primary->claim(kSelf).value(), InstanceRole::Primary);
  primary->listen(inbox.callback());
  // Stays connected until the test ends, so the listener never sees the end of its data and can
  // only get rid of it by the 200 ms timeout.
  RawClient stuck(socket_);
  ASSERT_TRUE(stuck.connected());
  stuck.write(R"({"args": [)");  // and never finishes
  const LaunchRequest valid{{"pictavo"}, "/"};
  ASSERT_EQ(claim_as(valid), InstanceRole::Forwarded);
  EXPECT_EQ(inbox.wait_for(1), std::vector<LaunchRequest>{valid});
  // The valid launch may be served before the 200 ms are up, so the warning has to be waited for
  // and not just looked up.
  EXPECT_TRUE(wait_for_log("the peer did not finish within 200 ms"));
}

TEST_F(SingleInstanceTest, IdleConnectionsDoNotHoldUpALaunch) {
  Inbox inbox;  // outlives the instances whose listeners call it
  // Idle peers never time out here: only serving them side by side lets the launch through.
  auto primary = make_unix_socket_instance(socket_, std::chrono::hours(1));
  ASSERT_EQ(primary->claim(kSelf).value(), InstanceRole::Primary);
  primary->listen(inbox.callback());
  // Keeps all 40 connections open while the launch runs. They are held by pointer because a
  // RawClient can be neither copied nor moved.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<RawClient>(socket_));
    ASSERT_TRUE(idle.back()->connected()) << "connection " << i;
  }
  idle.front()->write(R"({"args": [)");  // one has started a request, and stops there
  const LaunchRequest valid{{"pictavo", "--capture"}, "/home"};
  ASSERT_EQ(claim_as(valid), InstanceRole::Forwarded);
  EXPECT_EQ(inbox.wait_for(1), std::vector<LaunchRequest>{valid});
}

TEST_F(SingleInstanceTest, ReleaseHandsTheClaimOn) {
  Inbox inbox;  // outlives the instances whose listeners call it
  {
    auto first = make_unix_socket_instance(socket_);
    ASSERT_EQ(first->claim(kSelf).value(), InstanceRole::Primary);
    first->listen(inbox.callback());
    first->release();
    EXPECT_FALSE(fs::exists(socket_));
    first->release();  // a second release is harmless, and so is the destructor's
  }
  auto second = make_unix_socket_instance(socket_);
  ASSERT_EQ(second->claim(kSelf).value(), InstanceRole::Primary);
  {
    // Without listen() the destructor alone gives the claim up.
    auto third = make_unix_socket_instance(socket_);
    second.reset();
    ASSERT_EQ(third->claim(kSelf).value(), InstanceRole::Primary);
  }
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(SingleInstanceTest, ReleaseLeavesASocketThatIsNoLongerItsOwn) {
  Inbox inbox;  // outlives the instances whose listeners call it
  auto old_primary = make_unix_socket_instance(socket_);
  ASSERT_EQ(old_primary->claim(kSelf).value(), InstanceRole::Primary);
  // Takes away only the name. The old primary's socket stays open, so two instances now believe
  // they are primary, but the path leads to the new one.
  ASSERT_TRUE(fs::remove(socket_));  // someone cleaned the runtime folder
  auto new_primary = make_unix_socket_instance(socket_);
  ASSERT_EQ(new_primary->claim(kSelf).value(), InstanceRole::Primary);
  new_primary->listen(inbox.callback());

  // To leave the new socket alone, release has to check that the file at the path is still the one
  // it made before removing it.
  old_primary->release();
  ASSERT_TRUE(fs::exists(socket_));
  const LaunchRequest later{{"pictavo", "--capture", "area"}, "/"};
  ASSERT_EQ(claim_as(later), InstanceRole::Forwarded);
  EXPECT_EQ(inbox.wait_for(1), std::vector<LaunchRequest>{later});
}

TEST_F(SingleInstanceTest, SimultaneousLaunchesOverAStaleSocketElectOnePrimary) {
  Inbox inbox;  // outlives the instances whose listeners call it
  // Every launch finds something it has to clear away. One that does so too late would delete the
  // socket the winner has just bound, and a second primary would follow.
  std::ofstream(socket_) << "stale";
  constexpr int kLaunches = 8;
  std::vector<std::unique_ptr<SingleInstance>> instances;
  for (int i = 0; i < kLaunches; ++i) instances.push_back(make_unix_socket_instance(socket_));
  // Sized in advance so that each thread writes only its own element; with the joins before the
  // first read, no lock is needed.
  std::vector<std::expected<InstanceRole, std::string>> roles(kLaunches);
  std::vector<std::thread> launches;
  for (int i = 0; i < kLaunches; ++i) {
    launches.emplace_back([&, i] { roles[i] = instances[i]->claim({{std::to_string(i)}, "/"}); });
  }
  for (auto& t : launches) t.join();

  int primary = -1;
  std::vector<std::string> forwarded;
  for (int i = 0; i < kLaunches; ++i) {
    ASSERT_TRUE(roles[i].has_value()) << roles[i].error();
    if (*roles[i] == InstanceRole::Primary) {
      EXPECT_EQ(primary, -1) << "two primaries";
      primary = i;
    } else {
      forwarded.push_back(std::to_string(i));
    }
  }
  ASSERT_NE(primary, -1);
  // Listening starts only after every claim has returned, so the seven forwarded requests have
  // been waiting in the socket's backlog.
  instances[primary]->listen(inbox.callback());
  std::vector<std::string> delivered;
  for (const auto& r : inbox.wait_for(kLaunches - 1)) delivered.push_back(r.args.at(0));
  // Arrival order depends on the race, so it is sorted away. `forwarded` is in index order, which
  // equals text order only for single digits: with more than ten launches "10" would sort before
  // "2".
  std::sort(delivered.begin(), delivered.end());
  EXPECT_EQ(delivered, forwarded);
}

TEST_F(SingleInstanceTest, RequestsFromAnotherUserAreDropped) {
  Inbox inbox;  // outlives the instances whose listeners call it
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  constexpr uid_t kOther = 65534;
  auto primary = make_unix_socket_instance(socket_);
  ASSERT_EQ(primary->claim(kSelf).value(), InstanceRole::Primary);
  primary->listen(inbox.callback());
  // Open the door wide so only the credential check stands in the way.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  // Both modes matter: mkdtemp makes the folder 0700 and the claim makes the socket 0600, and
  // either one would stop the other user at connect.
  ASSERT_EQ(::chmod(socket_.c_str(), 0666), 0);
  // A well-formed request, so the sender's uid is the only reason left to drop it.
  const std::string request = R"({"args": ["intruder", "--capture"], "cwd": "/"})";
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  // The child leaves through _exit so that it runs none of the test's destructors or teardown,
  // which would remove the folder under its parent. Status 2 means the change of user failed, 3
  // that connecting did.
  if (child == 0) {
    if (::setuid(kOther) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto addr = address_of(socket_);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    // The listener may hang up before this lands; its warning line is what counts.
    [[maybe_unused]] const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const LaunchRequest valid{{"pictavo"}, "/"};
  ASSERT_EQ(claim_as(valid), InstanceRole::Forwarded);
  // Were the other user's request let through, it would be in the inbox as well and the comparison
  // would fail.
  EXPECT_EQ(inbox.wait_for(1), std::vector<LaunchRequest>{valid});
  EXPECT_NE(log().find(fmt::format("[WARN] ignored a launch request on {} from uid {}\n",
                                   socket_.string(), kOther)),
            std::string::npos);
}

TEST_F(SingleInstanceTest, OversizedArgumentsStillBecomePrimaryButCannotBeForwarded) {
  Inbox inbox;  // outlives the instances whose listeners call it
  const LaunchRequest huge{{"pictavo", std::string(kLaunchRequestLimit, 'x')}, "/"};
  auto primary = make_unix_socket_instance(socket_);
  // The first launch has nobody to send its request to, so the length does not matter here.
  ASSERT_EQ(primary->claim(huge).value(), InstanceRole::Primary);
  primary->listen(inbox.callback());

  auto later = make_unix_socket_instance(socket_);
  // The same request now has to travel, and claim answers an error instead of a role. The text
  // names both the socket and the limit.
  const auto role = later->claim(huge);
  ASSERT_FALSE(role.has_value());
  EXPECT_NE(role.error().find(socket_.string()), std::string::npos) << role.error();
  EXPECT_NE(role.error().find("exceed the limit"), std::string::npos) << role.error();

  // Nothing half-sent reached the listener: the next launch is the first thing it sees.
  const LaunchRequest valid{{"pictavo"}, "/"};
  ASSERT_EQ(claim_as(valid), InstanceRole::Forwarded);
  EXPECT_EQ(inbox.wait_for(1), std::vector<LaunchRequest>{valid});
  // A listener that had received part of the request would have logged a warning about it.
  EXPECT_EQ(log().find("ignored a launch request"), std::string::npos);
}

TEST_F(SingleInstanceTest, UnusablePathsFailWithTextNamingThePath) {
  // The first name alone is longer than the 108 bytes Linux has for a socket path; the second lies
  // in a folder that does not exist, so nothing can be bound there.
  const fs::path cases[] = {
      dir_ / std::string(120, 'p'),
      dir_ / "missing" / "pictavo.sock",
  };
  for (const auto& path : cases) {
    auto instance = make_unix_socket_instance(path);
    const auto role = instance->claim(kSelf);
    ASSERT_FALSE(role.has_value()) << path;
    EXPECT_NE(role.error().find(path.string()), std::string::npos) << role.error();
  }
}

TEST_F(SingleInstanceTest, ASocketClaimedBeforeExecIsTakenOverAndGivenUpLikeAnyClaim) {
  Inbox inbox;  // outlives the instance whose listener calls it
  auto claimed = claim_socket(socket_, kSelf);
  ASSERT_TRUE(claimed.has_value()) << claimed.error();
  ASSERT_TRUE(claimed->has_value());
  // As the launcher hands it down: open across exec.
  const int fd = (*claimed)->listener.release();
  // Clears close-on-exec, which is the state a descriptor must be in to survive an exec.
  ASSERT_EQ(::fcntl(fd, F_SETFD, 0), 0);

  auto adopted = adopt_unix_socket_instance(socket_, fd);
  ASSERT_TRUE(adopted.has_value()) << adopted.error();
  SingleInstance& primary = **adopted;
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "programs it starts would hold the socket";
  // The path is already bound, by this very socket. The adopted instance has to know that it is
  // primary and must not try to forward to itself.
  EXPECT_EQ(primary.claim(kSelf).value(), InstanceRole::Primary);
  primary.listen(inbox.callback());
  const LaunchRequest later{{"pictavo", "--capture", "area"}, "/"};
  ASSERT_EQ(claim_as(later), InstanceRole::Forwarded);
  EXPECT_EQ(inbox.wait_for(1), std::vector<LaunchRequest>{later});
  primary.release();
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(SingleInstanceTest, OnlyTheListeningSocketOfThePathIsTakenOver) {
  // Reports with EXPECT because it answers a value, and the ASSERT macros would need a void
  // function.
  const auto bound_socket = [](const fs::path& path, bool listening) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto addr = address_of(path);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    if (listening) {
      EXPECT_EQ(::listen(fd, 1), 0);
    }
    return fd;
  };
  struct Case {
    const char* name;
    int fd;
    const char* reason;
  };
  const int closed = 1000;  // above what the test opens
  // Makes sure that the number really is unused, or the case would test some other open file.
  ASSERT_EQ(::fcntl(closed, F_GETFD), -1);
  // The cases get closer and closer to a usable socket: the fourth has the right path but does not
  // listen, and the fifth listens but at another path.
  const Case cases[] = {
      {"a closed descriptor", closed, "Bad file descriptor"},
      {"a file", ::open("/dev/null", O_RDONLY | O_CLOEXEC), "Socket operation on non-socket"},
      {"an unbound socket", ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0),
       "not a listening Unix stream socket"},
      {"a socket that does not listen", bound_socket(socket_, false),
       "not a listening Unix stream socket"},
      {"a socket listening at another path", bound_socket(dir_ / "other.sock", true),
       "bound to another path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto adopted = adopt_unix_socket_instance(socket_, c.fd);
    ASSERT_FALSE(adopted.has_value());
    EXPECT_EQ(adopted.error(),
              fmt::format("cannot take over single-instance socket {} from fd {}: {}",
                          socket_.string(), c.fd, c.reason));
    // The test closes the descriptors it opened; the unused number was never open.
    if (c.fd != closed) ::close(c.fd);
  }
}

TEST(InheritedSocket, TheVariableIsReadOnceAndMustNameADescriptor) {
  // The inner optional separates a variable that is not set, which is no error, from one that
  // cannot be used.
  struct Case {
    const char* value;  // nullptr: unset
    std::expected<std::optional<int>, std::string> expected;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"3", 3},
      {"", std::unexpected("cannot use PICTAVO_INSTANCE_FD=: not a descriptor number")},
      {"-1", std::unexpected("cannot use PICTAVO_INSTANCE_FD=-1: not a descriptor number")},
      {"3x", std::unexpected("cannot use PICTAVO_INSTANCE_FD=3x: not a descriptor number")},
      {" 3", std::unexpected("cannot use PICTAVO_INSTANCE_FD= 3: not a descriptor number")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value) ::setenv(kInheritedSocketVariable, c.value, 1);
    // The whole text must be a number from 0 up. A lenient parser would read " 3" and "3x" as 3,
    // and both have to be refused.
    EXPECT_EQ(take_inherited_socket(), c.expected);
    // The variable has to go even when its value was refused, so a second call would find it
    // unset.
    EXPECT_EQ(std::getenv(kInheritedSocketVariable), nullptr) << "programs it starts would see it";
  }
}

}  // namespace
}  // namespace pictavo
