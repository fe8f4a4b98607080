#include "http/log_writer.h"

#include <system_error>
#include <utility>

#include "http/service_log.h"
#include "platform/clock.h"

namespace sitebox::http {

std::string droppedLinesMessage(std::uint64_t count) {
  return "http: " + std::to_string(count) + (count == 1 ? " log line dropped" : " log lines dropped");
}

LogWriter::LogWriter(Output output, std::size_t maxQueuedBytes)
    : output_(std::move(output)), maxQueuedBytes_(maxQueuedBytes) {}

LogWriter::~LogWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  if (writer_.joinable()) writer_.join();
}

void LogWriter::push(std::string line) {
  std::unique_lock lock(mutex_);
  if (!started_) {
    try {
      writer_ = std::thread([this] { run(); });
      started_ = true;
    } catch (const std::system_error&) {
      // No thread to be had: this line goes out from here, as it always
      // did, and the next one tries again.
      write(line);
      return;
    }
  }
  if (!queue_.empty() && queuedBytes_ + line.size() > maxQueuedBytes_) {
    ++dropped_;
    return;
  }
  queuedBytes_ += line.size();
  queue_.push_back({std::move(line), std::exchange(dropped_, 0)});
  lock.unlock();
  work_.notify_one();
}

void LogWriter::waitUntilWritten() {
  std::unique_lock lock(mutex_);
  written_.wait(lock, [this] { return queue_.empty() && dropped_ == 0 && !writing_; });
}

void LogWriter::write(std::string_view line) noexcept {
  try {
    output_(line);
  } catch (...) {
    // Out of memory on the way to the console: the line is lost, the
    // writer carries on.
  }
}

void LogWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return !queue_.empty() || dropped_ > 0 || stopping_; });
    std::uint64_t dropped = 0;
    Queued next;
    if (!queue_.empty()) {
      next = std::move(queue_.front());
      queue_.pop_front();
      queuedBytes_ -= next.line.size();
      dropped = next.droppedBefore;
    } else if (dropped_ > 0) {
      // Dropped after the last line queued: reported once that is out.
      dropped = std::exchange(dropped_, 0);
    } else {
      return;  // stopping, and everything is written
    }
    writing_ = true;
    lock.unlock();
    if (dropped > 0) {
      try {
        write(ServiceLog::line(platform::localNow(), droppedLinesMessage(dropped)));
      } catch (...) {
        // No memory for the report: those lines go unmentioned.
      }
    }
    if (!next.line.empty()) write(next.line);
    lock.lock();
    writing_ = false;
    if (queue_.empty() && dropped_ == 0) written_.notify_all();
  }
}

}  // namespace sitebox::http
