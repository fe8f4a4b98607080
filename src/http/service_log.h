#pragma once

#include <string_view>

namespace sitebox::http {

// The service's log on standard error: local date and time, a space, the
// message, one write per line; lines never interleave.
class ServiceLog {
 public:
  static void print(std::string_view message);
};

}  // namespace sitebox::http
