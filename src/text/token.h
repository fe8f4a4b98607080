// Tokens (RFC 9110 section 5.6.2): field names, methods, media types and
// their parameter names.
#pragma once

#include <string_view>

#include "text/byte_set.h"

namespace sitebox::text {

// The token characters (tchar).
inline constexpr auto kTokenBytes = alnumAnd("!#$%&'*+-.^_`|~");

constexpr bool isTokenChar(char c) { return kTokenBytes[static_cast<unsigned char>(c)]; }

// One or more token characters.
constexpr bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!isTokenChar(c)) return false;
  return true;
}

}  // namespace sitebox::text
