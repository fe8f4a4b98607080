// Lexical cleaning of paths that begin with "/", shared by the router and
// the site's file names.
#pragma once

#include <string>
#include <string_view>

namespace sitebox::text {

// Cleans `path` element by element: empty and "." elements go, ".." takes
// the element before it away (never past the root). The result begins with
// "/" and ends without one, except the root "/" itself.
std::string cleanSlashPath(std::string_view path);

// True when cleanSlashPath would give `path` back unchanged: rooted, and no
// element empty (no doubled or trailing slash), "." or "..".
bool isCleanSlashPath(std::string_view path);

}  // namespace sitebox::text
