// Lines on their way to one output through one writer thread of its own, so
// that whoever hands a line over never waits on the output: a Windows console
// whose user is selecting text (QuickEdit) stops taking output until the
// selection ends, and a worker blocked there would hold all its connections.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace sitebox::http {

class LogWriter {
 public:
  // Takes one whole line per call; may block for as long as it likes.
  using Output = std::function<void(std::string_view line)>;

  // `maxQueuedBytes` bounds the lines waiting for the output (the one being
  // written is no longer waiting).
  LogWriter(Output output, std::size_t maxQueuedBytes);
  // Writes what is still queued and stops the writer: the output must come
  // free. The service's own writer is never destroyed (the process may end
  // at any moment with one line half-written).
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Queues `line` for the writer, which the first line starts. Never waits on
  // the output: a line that would take the queue past its bound is dropped
  // and counted, and the writer reports the count in a line of its own where
  // the dropped lines would have been. An empty queue takes a line of any
  // length, so no line is refused for its size alone.
  void push(std::string line);

  // Waits until every line pushed so far has been written (or dropped and
  // reported): for tests, and never on a worker's path.
  void waitUntilWritten();

 private:
  struct Queued {
    std::string line;
    std::uint64_t droppedBefore = 0;  // lines dropped just before this one
  };

  void run();
  void write(std::string_view line) noexcept;

  Output output_;
  const std::size_t maxQueuedBytes_;
  std::mutex mutex_;
  std::condition_variable work_;     // the writer waits for lines
  std::condition_variable written_;  // waitUntilWritten waits for the writer
  std::deque<Queued> queue_;
  std::size_t queuedBytes_ = 0;
  std::uint64_t dropped_ = 0;  // since the last line queued
  bool writing_ = false;
  bool stopping_ = false;
  bool started_ = false;
  std::thread writer_;
};

// The line by which the writer reports `count` dropped lines (without its
// time stamp).
std::string droppedLinesMessage(std::uint64_t count);

}  // namespace sitebox::http
