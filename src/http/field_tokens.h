// The one reading of a field value as tokens, for Connection and Expect.
#pragma once

#include <string_view>

namespace sitebox::http {

// `token` appears in `value` case-insensitively, bounded by the ends of the
// value, spaces, tabs or commas: so an element of a comma-separated list
// (RFC 9110 section 5.6.1) is found whatever blanks surround it.
bool hasToken(std::string_view value, std::string_view token);

}  // namespace sitebox::http
