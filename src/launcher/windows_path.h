// Lexical path rules for the executable's folder and for the browser search.
//
// Two styles share one algorithm:
//  - PathStyle::windows: '\' and '/' are both separators on input, '\' is the
//    only separator on output, and a path may begin with a volume name (C:,
//    \\host\share, \\?\C:, \\.\UNC\host\share, ...).
//  - PathStyle::posix: '/' is the only separator and there is no volume name.
//
// All functions are pure: they never touch the file system, and they are
// unit-tested on every platform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sitebox::launcher {

enum class PathStyle { windows, posix };

// The style of the paths of the system this program runs on.
PathStyle nativePathStyle();

bool isPathSeparator(char c, PathStyle style = PathStyle::windows);

// Length of the volume name at the start of `path`; 0 when there is none
// (always 0 in the posix style).
std::size_t volumeNameLength(std::string_view path, PathStyle style = PathStyle::windows);

// The volume name with every '/' written as '\'.
std::string volumeName(std::string_view path, PathStyle style = PathStyle::windows);

// Lexical cleaning: repeated separators become one, "." elements go, ".."
// removes the element before it (dropped at the root, kept at the start of a
// relative path), no trailing separator except for the root itself, "." for
// an empty result, and every separator written in the style's output form.
// The volume name is kept as it is (forward slashes turned into backslashes).
std::string cleanPath(std::string_view path, PathStyle style = PathStyle::windows);

// The folder part of `path`: everything up to its last separator, cleaned.
// "C:\Tools\server.exe" -> "C:\Tools"; "C:\server.exe" -> "C:\";
// "\\HOST\SHARE\server.exe" -> "\\HOST\SHARE\"; a bare volume name stays as it is.
std::string directoryOf(std::string_view path, PathStyle style = PathStyle::windows);

// `dir` and `name` with one separator between them (none when `dir` already
// ends in a separator, or in a colon in the windows style), then cleaned.
// An empty `dir` gives `name` cleaned.
std::string joinPath(std::string_view dir, std::string_view name, PathStyle style = PathStyle::windows);

// Windows style: a volume name followed by a separator, or a path beginning
// with two separators (\\host\share\..., \\?\C:\...). Posix style: a leading '/'.
bool isAbsolutePath(std::string_view path, PathStyle style = PathStyle::windows);

}  // namespace sitebox::launcher
