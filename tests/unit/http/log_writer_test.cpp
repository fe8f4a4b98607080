#include "http/log_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/service_log.h"

namespace sitebox::http {
namespace {

using namespace std::chrono_literals;

// An output that records each line it is given and, while held, keeps the
// writer inside it: a console whose user is selecting text.
class HeldOutput {
 public:
  LogWriter::Output output() {
    return [this](std::string_view line) {
      std::unique_lock lock(mutex_);
      lines_.emplace_back(line);
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
    };
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Whether the output has been given `count` lines within a generous time.
  bool reached(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return lines_.size() >= count; });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::vector<std::string> lines_;
};

// Lets the writer out of a held output when a test ends early, before the
// writer, which writes what it holds, is destroyed.
struct ReleasedAtEnd {
  HeldOutput& out;
  ~ReleasedAtEnd() { out.release(); }
};

// Runs `pushes` on a thread of its own and tells whether they all returned
// while the output stayed held; if they did not, the output is released so
// that the test fails instead of hanging.
bool returnsWhileHeld(HeldOutput& out, const std::function<void()>& pushes) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread t([&] {
    pushes();
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  bool returned;
  {
    std::unique_lock lock(m);
    returned = cv.wait_for(lock, 10s, [&] { return done; });
  }
  if (!returned) out.release();
  t.join();
  return returned;
}

// A ten-byte line: "line 07 x\n".
std::string tenBytes(int n) {
  char line[16];
  std::snprintf(line, sizeof line, "line %02d x\n", n);
  return line;
}

// The writer's own report of `count` dropped lines, time stamp and all.
bool isDropReport(const std::string& line, std::uint64_t count) {
  const std::string tail = " " + droppedLinesMessage(count) + "\n";
  return line.size() == 19 + tail.size() && line.ends_with(tail);
}

TEST(LogWriter, PushReturnsWhileTheOutputIsHeldAndWhatDidNotFitIsCounted) {
  HeldOutput out;
  out.hold();
  LogWriter writer(out.output(), 30);  // three ten-byte lines
  ReleasedAtEnd released{out};
  const auto pushes = [&] {
    writer.push(tenBytes(0));
    EXPECT_TRUE(out.reached(1));  // the writer now waits inside the output
    for (int i = 1; i <= 10; ++i) writer.push(tenBytes(i));
  };
  ASSERT_TRUE(returnsWhileHeld(out, pushes)) << "a push waited on the held output";
  EXPECT_EQ(out.lines().size(), 1u);  // nothing moved meanwhile
  out.release();
  writer.waitUntilWritten();
  writer.push(tenBytes(11));  // the bound is there again for later lines
  writer.waitUntilWritten();
  const std::vector<std::string> lines = out.lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], tenBytes(0));
  EXPECT_EQ(lines[1], tenBytes(1));
  EXPECT_EQ(lines[2], tenBytes(2));
  EXPECT_EQ(lines[3], tenBytes(3));
  EXPECT_TRUE(isDropReport(lines[4], 7)) << lines[4];
  EXPECT_EQ(lines[5], tenBytes(11));
}

TEST(LogWriter, TheDropReportStandsWhereTheLinesWereDropped) {
  HeldOutput out;
  out.hold();
  LogWriter writer(out.output(), 30);
  ReleasedAtEnd released{out};
  const std::string twenty(19, 'w');
  const auto pushes = [&] {
    writer.push("first\n");
    EXPECT_TRUE(out.reached(1));
    writer.push(tenBytes(1));
    writer.push(tenBytes(2));
    writer.push(twenty + "\n");  // 40 bytes would be queued: dropped
    writer.push(tenBytes(3));    // fits again
    writer.push(tenBytes(4));    // full: dropped
    writer.push(tenBytes(5));    // dropped
  };
  ASSERT_TRUE(returnsWhileHeld(out, pushes)) << "a push waited on the held output";
  out.release();
  writer.waitUntilWritten();
  const std::vector<std::string> lines = out.lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "first\n");
  EXPECT_EQ(lines[1], tenBytes(1));
  EXPECT_EQ(lines[2], tenBytes(2));
  EXPECT_TRUE(isDropReport(lines[3], 1)) << lines[3];
  EXPECT_EQ(lines[4], tenBytes(3));
  EXPECT_TRUE(isDropReport(lines[5], 2)) << lines[5];
}

TEST(LogWriter, AnEmptyQueueTakesALineLongerThanTheBound) {
  HeldOutput out;
  out.hold();
  LogWriter writer(out.output(), 10);
  ReleasedAtEnd released{out};
  const std::string longLine = std::string(99, 'p') + "\n";  // a panic report with its trace
  const auto pushes = [&] {
    writer.push(longLine);
    EXPECT_TRUE(out.reached(1));
    writer.push(longLine);    // the queue is empty: taken
    writer.push(tenBytes(1));  // dropped
  };
  ASSERT_TRUE(returnsWhileHeld(out, pushes)) << "a push waited on the held output";
  out.release();
  writer.waitUntilWritten();
  const std::vector<std::string> lines = out.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], longLine);
  EXPECT_EQ(lines[1], longLine);
  EXPECT_TRUE(isDropReport(lines[2], 1)) << lines[2];
}

TEST(LogWriter, LinesFromManyThreadsComeOutWholeAndInTheirOrder) {
  HeldOutput out;  // never held: the writer keeps up
  constexpr int kThreads = 8, kLines = 200;
  {
    LogWriter writer(out.output(), 1 << 20);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&writer, t] {
        for (int i = 0; i < kLines; ++i) writer.push(std::to_string(t) + " " + std::to_string(i) + "\n");
      });
    }
    for (auto& thread : threads) thread.join();
  }  // the destructor writes what is left
  std::vector<int> next(kThreads, 0);
  const std::vector<std::string> lines = out.lines();
  ASSERT_EQ(lines.size(), std::size_t{kThreads * kLines});
  for (const std::string& line : lines) {
    const int t = std::stoi(line);
    ASSERT_EQ(line, std::to_string(t) + " " + std::to_string(next[t]) + "\n");
    ++next[t];
  }
}

TEST(ServiceLog, LineIsTheLocalTimeThenTheMessageEndingInOneLineFeed) {
  const platform::LocalDateTime t{2026, 1, 2, 3, 4, 5};
  struct Case { const char* message; const char* line; } cases[] = {
      {"http: x", "2026/01/02 03:04:05 http: x\n"},
      {"http: x\n", "2026/01/02 03:04:05 http: x\n"},
      {"a\nb", "2026/01/02 03:04:05 a\nb\n"},
      {"", "2026/01/02 03:04:05 \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ServiceLog::line(t, c.message), c.line) << c.message;
  EXPECT_EQ(ServiceLog::line({2026, 12, 31, 23, 59, 59}, "m"), "2026/12/31 23:59:59 m\n");
}

}  // namespace
}  // namespace sitebox::http
