// Lexical rules for the slash-separated paths of request URLs.
#pragma once

#include <string>
#include <string_view>

#include "text/dots_and_spaces.h"
#include "text/slash_path.h"

namespace sitebox::site {

// Request paths are cleaned as the router cleans them (text/slash_path.h).
using text::cleanSlashPath;
using text::isCleanSlashPath;
// Elements that Windows would read as "." or ".." (text/dots_and_spaces.h).
using text::isOnlyDotsAndSpaces;

// The text after the last "/" once trailing slashes are dropped; "/" when
// nothing but slashes is left.
std::string_view lastElement(std::string_view path);

}  // namespace sitebox::site
