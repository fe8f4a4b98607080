// Lexical rules for the slash-separated paths of request URLs.
#pragma once

#include <string>
#include <string_view>

namespace sitebox::site {

// Cleans a path that begins with "/": runs of "/" count as one, "." elements
// go, ".." removes the element before it (and is dropped at the root). The
// result begins with "/" and has no trailing "/" unless it is "/" itself.
std::string cleanPath(std::string_view path);

// The text after the last "/" once trailing slashes are dropped; "/" when
// nothing but slashes is left.
std::string_view lastElement(std::string_view path);

}  // namespace sitebox::site
