// The form of a path that Windows' file calls are given.
//
// A plain path of MAX_PATH (260) units or more fails in CreateFileW and
// GetFileAttributesExW with "path not found" unless the program is long-path
// aware and the system allows it; the \\?\ form works everywhere, at any length
// up to 32,767 units. That form also turns Windows' own normalisation of the
// path off, so it is only ever made from a path this program has cleaned
// itself, and it does by hand the one part of that normalisation that a
// clean path still needs (dropping trailing dots and spaces; see longPathForm).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace sitebox::platform::win32 {

// From this length on a path is given its long form: folders cannot be
// created past MAX_PATH - 12 units in the plain form, and files stop opening
// at MAX_PATH.
inline constexpr std::size_t kLongPathFrom = 248;
// The most units a path may have in any form, prefix included.
inline constexpr std::size_t kLongestPath = 32767;
// The most units one element may have on every Windows file system.
inline constexpr std::size_t kLongestName = 255;

// The path that a file call is given in place of `path`:
// - shorter than kLongPathFrom units: `path` unchanged, so Windows applies
//   its own name rules to it (trailing dots and spaces, letter case);
// - an absolute drive path "C:\a\b": "\\?\C:\a\b";
// - a share "\\server\share\a": "\\?\UNC\server\share\a";
// - already in a device or long form ("\\?\", "\\.\", "\??\"): unchanged;
// - anything else (relative, drive-relative "C:a", rooted "\a"), and any path
//   that is not clean (a "/", an empty, "." or ".." element, an element made
//   only of dots and spaces): unchanged. Windows resolves such a path against
//   state of its own (current folder, current drive) and by rules the long
//   form turns off, so it is left to Windows and its length limit.
// In the long form each element loses what Windows would have dropped from
// the plain form: the last element its trailing dots and spaces, every other
// element one trailing dot. A name thus opens the same file at every depth.
std::wstring longPathForm(std::wstring_view path);

// `utf8` (WTF-8) as the path a file call is given. Fails, without asking
// Windows, when the text cannot name a file: a NUL or bytes that are not
// UTF-8 (ERROR_INVALID_NAME); an element longer than any Windows file system
// holds, or a path longer than Windows takes (ERROR_PATH_NOT_FOUND: such a
// file does not exist).
std::error_code fileSystemPath(std::string_view utf8, std::wstring& out);

}  // namespace sitebox::platform::win32
