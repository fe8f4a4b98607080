#include "http/service_log.h"

#include <chrono>
#include <cstdio>

#include "http/log_writer.h"
#include "platform/system.h"
#include "text/percent_encode.h"

namespace sitebox::http {
namespace {

// What may wait while the console takes nothing: ordinary lines run to 100
// or 200 bytes, so this holds some hundreds of them, more than a console
// window shows, at a cost that stays small. A line that would not fit is
// dropped and counted; the count comes out once the console moves again.
constexpr std::size_t kMaxQueuedBytes = 64 * 1024;

LogWriter& writer() {
  // Never destroyed: the process ends with ExitProcess or _exit, possibly
  // while the writer is blocked on the console, and a joinable thread must
  // not meet its destructor.
  static LogWriter& w = *new LogWriter(platform::writeStderr, kMaxQueuedBytes);
  return w;
}

}  // namespace

std::string ServiceLog::line(const platform::LocalDateTime& t, std::string_view message) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  std::string out;
  out.reserve(std::char_traits<char>::length(stamp) + message.size() + 1);
  out.append(stamp).append(message);
  if (out.back() != '\n') out.push_back('\n');
  return out;
}

void ServiceLog::print(std::string_view message) { writer().push(line(platform::localNow(), message)); }

void ServiceLog::waitUntilWritten() { writer().waitUntilWritten(); }

bool LogThrottle::allow(std::int64_t second) {
  std::int64_t last = last_.load(std::memory_order_relaxed);
  while (second > last) {
    if (last_.compare_exchange_weak(last, second, std::memory_order_relaxed)) return true;
  }
  return false;
}

bool LogThrottle::allow() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return allow(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

void logFileTrouble(std::string_view doing, std::string_view path, std::error_code error) {
  static LogThrottle throttle;
  if (!throttle.allow()) return;
  // A name may hold any byte but NUL on POSIX: control bytes must not
  // break the line, and "%" is escaped so that an escape reads as one.
  static constexpr text::ByteSet kShown = text::without(text::byteRange(0x20, 0xff), "\x7f%");
  std::string line = "http: error ";
  line.append(doing).append(" ");
  text::appendPercentEncoded(line, path, kShown, text::HexCase::upper);
  line.append(": ").append(platform::errorMessage(error));
  ServiceLog::print(line);
}

}  // namespace sitebox::http
