// White space around a piece of text.
#pragma once

#include <string_view>

namespace sitebox::text {

// SP and HTAB: the optional white space around field values and list
// elements (RFC 9110 section 5.6.3).
inline constexpr std::string_view kBlanks = " \t";
// Those and CR and LF, for text that may still hold line ends.
inline constexpr std::string_view kBlanksAndLineEnds = " \t\r\n";

// Whether `c` is one of the bytes of `set`. Plain loops, here and below:
// the sets are a few constant bytes, and the library's find_first_not_of
// would call memchr for every byte it looks at.
constexpr bool isAnyOf(char c, std::string_view set) {
  for (const char s : set)
    if (c == s) return true;
  return false;
}

// `text` without the bytes of `set` at its front.
constexpr std::string_view trimFront(std::string_view text, std::string_view set) {
  std::size_t first = 0;
  while (first < text.size() && isAnyOf(text[first], set)) ++first;
  return text.substr(first);
}

// `text` without the bytes of `set` at either end.
constexpr std::string_view trim(std::string_view text, std::string_view set) {
  text = trimFront(text, set);
  std::size_t end = text.size();
  while (end > 0 && isAnyOf(text[end - 1], set)) --end;
  return text.substr(0, end);
}

}  // namespace sitebox::text
