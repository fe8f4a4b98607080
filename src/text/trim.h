// White space around a piece of text.
#pragma once

#include <string_view>

namespace sitebox::text {

// SP and HTAB: the optional white space around field values and list
// elements (RFC 9110 section 5.6.3).
inline constexpr std::string_view kBlanks = " \t";
// Those and CR and LF, for text that may still hold line ends.
inline constexpr std::string_view kBlanksAndLineEnds = " \t\r\n";

// `text` without the bytes of `set` at either end. Written as plain loops:
// the sets are a few constant bytes, and the library's find_first_not_of
// would call memchr for every byte it looks at.
constexpr std::string_view trim(std::string_view text, std::string_view set) {
  auto in = [set](char c) {
    for (const char s : set)
      if (c == s) return true;
    return false;
  };
  std::size_t first = 0, end = text.size();
  while (first < end && in(text[first])) ++first;
  while (end > first && in(text[end - 1])) --end;
  return text.substr(first, end - first);
}

}  // namespace sitebox::text
