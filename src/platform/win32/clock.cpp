/*
 * Takes the local wall-clock time from Windows, dropping its weekday and milliseconds.
 */
#include "platform/clock.h"

#include <windows.h>

namespace sitebox::platform {

LocalDateTime localNow() {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace sitebox::platform
