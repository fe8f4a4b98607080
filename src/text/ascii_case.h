// ASCII case, for the protocol's case-insensitive names and tokens and for
// the ASCII part of file names.
#pragma once

#include <cstddef>
#include <string_view>

namespace sitebox::text {

// `c` with an ASCII capital letter made small; every other byte as it is.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// True when `a` and `b` differ at most in the case of ASCII letters. Bytes
// from 0x80 up match only themselves.
constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

}  // namespace sitebox::text
