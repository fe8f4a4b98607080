#include "http/service_log.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/system.h"
#include "text/percent_encode.h"

namespace sitebox::http {

void ServiceLog::print(std::string_view message) {
  static std::mutex lock;
  const platform::LocalDateTime t = platform::localNow();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  std::string line = stamp;
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  // One write per line, and one line at a time.
  std::lock_guard guard(lock);
  platform::writeStderr(line);
}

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
