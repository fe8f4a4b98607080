#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/clock.h"

namespace sitebox::http {

// The service's log on standard error: local date and time, a space, the
// message, one write per line; lines never interleave. The time is the
// moment of `print`; the line is written a moment later by the log's own
// writer (LogWriter), so a console that has stopped taking output never
// holds the thread that logs.
class ServiceLog {
 public:
  static void print(std::string_view message);
  // The whole line `print` writes for `message` at `time`.
  static std::string line(const platform::LocalDateTime& time, std::string_view message);
  // Waits until every line printed so far is out: for tests.
  static void waitUntilWritten();
};

// Lets at most one line a second through, whichever thread asks: for a
// failure that can come with every request (a server out of descriptors),
// where a line for each would bury the log and cost more than the reply.
class LogThrottle {
 public:
  // Whether a line may be written in `second` (a count that never goes
  // back); true for the first caller of each later second only.
  bool allow(std::int64_t second);
  // The same on the steady clock.
  bool allow();

 private:
  std::atomic<std::int64_t> last_{std::numeric_limits<std::int64_t>::min()};
};

// One line for trouble on the server's side with a file of the site (no
// descriptor left, a failing disk): "http: error DOING PATH: MESSAGE", at
// most one a second whichever file and thread, since such trouble tends to
// hit every request alike. Control bytes in the path are escaped.
void logFileTrouble(std::string_view doing, std::string_view path, std::error_code error);

}  // namespace sitebox::http
