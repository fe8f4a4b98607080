#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sitebox::http {

// IMF-fixdate in GMT, 29 characters: "Sun, 06 Nov 1994 08:49:37 GMT".
constexpr std::size_t kHttpDateSize = 29;
std::string formatHttpDate(std::int64_t unixSeconds);
// The same text written into `out`, for the reply path, which keeps it on the stack.
void formatHttpDate(std::int64_t unixSeconds, char (&out)[kHttpDateSize]);

}  // namespace sitebox::http
