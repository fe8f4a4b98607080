// Names that Windows reads as a folder's own name or its parent's.
#pragma once

#include <string_view>

namespace sitebox::text {

// Win32 drops the dots and spaces that end a name, so an element made of
// nothing else ("...", ". .") would name the folder itself or its parent.
// True for an empty element too.
template <typename Char>
constexpr bool isOnlyDotsAndSpaces(std::basic_string_view<Char> element) {
  for (const Char c : element)
    if (c != Char('.') && c != Char(' ')) return false;
  return true;
}

}  // namespace sitebox::text
