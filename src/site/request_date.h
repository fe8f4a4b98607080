// Dates in request fields (If-Modified-Since, If-Unmodified-Since, If-Range).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sitebox::site {

// An HTTP-date of RFC 9110 section 5.6.7 as seconds since the Unix epoch.
// The three forms are tried in order: IMF-fixdate, the obsolete RFC 850 form
// (two-digit years 69-99 are 1969-1999, 00-68 are 2000-2068) and the asctime
// form. Anything else, including out-of-range fields, gives no value.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace sitebox::site
