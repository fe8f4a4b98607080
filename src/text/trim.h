// White space around a piece of text.
#pragma once

#include <string_view>

namespace sitebox::text {

// SP and HTAB: the optional white space around field values and list
// elements (RFC 9110 section 5.6.3).
inline constexpr std::string_view kBlanks = " \t";
// Those and CR and LF, for text that may still hold line ends.
inline constexpr std::string_view kBlanksAndLineEnds = " \t\r\n";

// `text` without the bytes of `set` at either end.
constexpr std::string_view trim(std::string_view text, std::string_view set) {
  const std::size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return text.substr(text.size());
  return text.substr(first, text.find_last_not_of(set) - first + 1);
}

}  // namespace sitebox::text
