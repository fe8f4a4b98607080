#pragma once

#include <cstdint>
#include <string>

namespace sitebox::http {

// IMF-fixdate in GMT, 29 characters: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string formatHttpDate(std::int64_t unixSeconds);

}  // namespace sitebox::http
