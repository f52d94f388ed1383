#include "platform/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/logging.h"

namespace pictavo {
namespace {

using namespace std::chrono_literals;

// Generous bound for waits that only fail when something is broken.
constexpr auto kPatience = 30s;

// Shared state the tasks report into; every wait has a deadline so a broken pool fails the
// test instead of hanging it.
struct Board {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  int max_running = 0;
  bool gate_open = false;
  std::vector<int> order;

  template <class Pred>
  bool wait(Pred pred, std::chrono::seconds patience = kPatience) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, patience, [&] { return pred(); });
  }
  // Notifies under the lock, so a waiter that returns and destroys the board cannot
  // race with a worker still inside the notification.
  void update(auto change) {
    std::lock_guard lock(mu);
    change();
    cv.notify_all();
  }
  void record(int id) {
    update([&] { order.push_back(id); });
  }
  // Blocks like a dialog would, until the test opens the gate.
  void block_until_open() {
    update([&] { max_running = std::max(max_running, ++running); });
    wait([&] { return gate_open; });
    update([&] { --running; });
  }
  void open_gate() {
    update([&] { gate_open = true; });
  }
  std::size_t recorded() {
    std::lock_guard lock(mu);
    return order.size();
  }
};

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TaskPoolTest, BlockingTasksDoNotHoldUpEachOther) {
  // Each task waits for all the others to be running at the same time, which only
  // happens when every one of them got a worker of its own.
  constexpr int kTasks = 24;
  Board board;
  TaskPool pool;
  std::atomic<int> met{0};
  for (int i = 0; i < kTasks; ++i) {
    pool.run([&] {
      board.update([&] { ++board.running; });
      if (board.wait([&] { return board.running == kTasks; })) ++met;
    });
  }
  pool.shutdown();
  EXPECT_EQ(met.load(), kTasks);
}

TEST(TaskPoolTest, WorkersStopGrowingAtTheCapAndQueueTheRest) {
  constexpr int kCap = 64;
  constexpr int kExtra = 6;
  // Sanitizer runtimes start a helper thread along with the process's first thread.
  std::thread([] {}).join();
  const std::size_t baseline = thread_count();
  Board board;
  TaskPool pool;  // the timer thread
  for (int i = 0; i < kCap + kExtra; ++i) {
    pool.run([&board, i] {
      board.block_until_open();
      board.record(i);
    });
  }
  ASSERT_TRUE(board.wait([&] { return board.running == kCap; }));
  // Workers are started inside run(): a wrongly started extra one already exists here.
  EXPECT_EQ(thread_count(), baseline + 1 + kCap);
  board.open_gate();
  pool.shutdown();
  EXPECT_EQ(board.max_running, kCap);
  EXPECT_EQ(board.recorded(), std::size_t{kCap + kExtra}) << "queued tasks still run";
}

TEST(TaskPoolTest, DelayedTasksRunByDeadlineNotBySubmission) {
  struct Case {
    int id;
    std::chrono::milliseconds delay;
  };
  // Deadlines far enough apart that the workers running them cannot overtake each other.
  const Case cases[] = {{3, 600ms}, {1, 200ms}, {4, 800ms}, {2, 400ms}, {0, 0ms}};
  Board board;
  TaskPool pool;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::chrono::milliseconds> early;
  for (const auto& c : cases) {
    pool.run_after(c.delay, [&board, &early, c, start] {
      const auto waited = std::chrono::steady_clock::now() - start;
      board.update([&] {
        if (waited < c.delay) early.push_back(c.delay);
        board.order.push_back(c.id);
      });
    });
  }
  ASSERT_TRUE(board.wait([&] { return board.order.size() == std::size(cases); }));
  EXPECT_EQ(board.order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(early.empty()) << "a task ran before its delay passed";
}

TEST(TaskPoolTest, PendingDelaysHoldNoWorker) {
  // More pending delays than the worker cap: if each held a worker, the immediate task
  // below could not start until the delays ran out.
  Board board;
  TaskPool pool;
  for (int i = 0; i < 100; ++i) pool.run_after(2s, [&board] { board.record(1); });
  pool.run([&board] { board.record(0); });
  ASSERT_TRUE(board.wait([&] { return board.order.size() == 101; }));
  EXPECT_EQ(board.order.front(), 0);
}

TEST(TaskPoolTest, TasksCanScheduleMoreWork) {
  Board board;
  TaskPool pool;
  pool.run_after(50ms, [&] {
    board.record(0);
    pool.run([&] {
      board.record(1);
      pool.run_after(10ms, [&] { board.record(2); });
    });
  });
  ASSERT_TRUE(board.wait([&] { return board.order.size() == 3; }));
  EXPECT_EQ(board.order, (std::vector<int>{0, 1, 2}));
}

TEST(TaskPoolTest, EscapingExceptionIsLoggedAndThePoolKeepsWorking) {
  struct Case {
    const char* name;
    void (*body)();
    const char* line;
  };
  const Case cases[] = {
      {"std::exception", [] { throw std::runtime_error("disk full"); }, "task failed: disk full"},
      {"anything else", [] { throw 42; }, "task failed: unknown exception"},
  };
  char tmpl[] = "/tmp/pictavo-pool-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  ASSERT_TRUE(logging::init(dir, false).has_value());
  {
    TaskPool pool;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Board board;
      pool.run(c.body);
      pool.run([&board] { board.record(1); });
      pool.run_after(10ms, c.body);
      pool.run_after(20ms, [&board] { board.record(2); });
      EXPECT_TRUE(board.wait([&] { return board.order.size() == 2; }));
    }
    pool.shutdown();
  }
  logging::shutdown();
  const std::string log = read_file(dir / logging::kLogFileName);
  for (const auto& c : cases) {
    const std::string line = std::string("[pictavo_lib][ERROR] ") + c.line + "\n";
    const auto first = log.find(line);
    ASSERT_NE(first, std::string::npos) << c.line;
    EXPECT_NE(log.find(line, first + 1), std::string::npos) << "both throws logged: " << c.line;
  }
  std::filesystem::remove_all(dir);
}

TEST(TaskPoolTest, ShutdownJoinsRunningWorkDropsTimersAndRejectsLateWork) {
  Board board;
  std::atomic<bool> finished{false};
  std::atomic<int> late_runs{0};
  {
    TaskPool pool;
    pool.run([&] {
      board.block_until_open();
      std::this_thread::sleep_for(100ms);
      finished = true;
    });
    pool.run_after(1h, [&] { ++late_runs; });
    ASSERT_TRUE(board.wait([&] { return board.running == 1; }));
    std::thread opener([&] { board.open_gate(); });
    pool.shutdown();
    opener.join();
    EXPECT_TRUE(finished) << "shutdown returned before the running task ended";

    pool.run([&] { ++late_runs; });
    pool.run_after(0ms, [&] { ++late_runs; });
    pool.shutdown();
  }  // the destructor shuts down a third time
  EXPECT_EQ(late_runs.load(), 0);
}

TEST(TaskPoolTest, ConcurrentShutdownsBothWaitForTheWorkers) {
  Board board;
  std::atomic<bool> finished{false};
  TaskPool pool;
  pool.run([&] {
    board.block_until_open();
    finished = true;
  });
  ASSERT_TRUE(board.wait([&] { return board.running == 1; }));
  std::atomic<int> saw_finished{0};
  std::vector<std::thread> stoppers;
  for (int i = 0; i < 2; ++i) {
    stoppers.emplace_back([&] {
      pool.shutdown();
      if (finished) ++saw_finished;
    });
  }
  board.open_gate();
  for (auto& t : stoppers) t.join();
  EXPECT_EQ(saw_finished.load(), 2);
}

TEST(TaskPoolTest, IdleWorkersBeyondTwoExitAndThePoolGrowsAgain) {
  // Sanitizer runtimes start a helper thread along with the process's first thread.
  std::thread([] {}).join();
  const std::size_t baseline = thread_count();
  TaskPool pool;  // the timer thread
  constexpr int kTasks = 12;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Board board;
    for (int i = 0; i < kTasks; ++i) pool.run([&board] { board.block_until_open(); });
    ASSERT_TRUE(board.wait([&] { return board.running == kTasks; }));
    EXPECT_GE(thread_count(), baseline + 1 + kTasks);
    board.open_gate();
    ASSERT_TRUE(board.wait([&] { return board.running == 0; }));

    // Idle workers leave after 10 s; two stay for the next burst.
    const auto give_up = std::chrono::steady_clock::now() + 40s;
    while (thread_count() > baseline + 3 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(thread_count(), baseline + 3);
  }
}

}  // namespace
}  // namespace pictavo
