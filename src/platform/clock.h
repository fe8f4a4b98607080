// Local wall-clock time, for the service log.
#pragma once

namespace sitebox::platform {

struct LocalDateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

LocalDateTime localNow();

}  // namespace sitebox::platform
