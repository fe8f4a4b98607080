/*
 * Turns the current second into local calendar fields, with full years and months from 1.
 */
#include "platform/clock.h"

#include <time.h>

namespace sitebox::platform {

LocalDateTime localNow() {
  const time_t now = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace sitebox::platform
