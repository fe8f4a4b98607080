#include "platform/win32/long_path.h"

#include <windows.h>

#include <vector>

#include "platform/win32/wide.h"
#include "text/dots_and_spaces.h"

namespace sitebox::platform::win32 {
namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool isDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The elements of `rest` (the part after the root), or false when one of them
// is empty, "." or "..", or made only of dots and spaces.
bool cleanElements(std::wstring_view rest, std::vector<std::wstring_view>& out) {
  if (rest.empty()) return true;
  for (std::size_t start = 0;;) {
    const std::size_t end = rest.find(L'\\', start);
    const std::wstring_view element = rest.substr(start, end == std::wstring_view::npos ? end : end - start);
    if (element.empty() || text::isOnlyDotsAndSpaces(element)) return false;
    out.push_back(element);
    if (end == std::wstring_view::npos) return true;
    start = end + 1;
  }
}

// Where the root of a drive or share path ends ("C:\", "\\server\share"), or
// 0 when `path` is neither.
std::size_t rootLength(std::wstring_view path, bool& share) {
  share = false;
  if (path.size() >= 3 && isDriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\') return 3;
  if (path.size() < 3 || path[0] != L'\\' || path[1] != L'\\' || isSeparator(path[2])) return 0;
  // "\\.\" and "\\?\" are device forms, not a server named "." or "?".
  if ((path[2] == L'.' || path[2] == L'?') && (path.size() == 3 || isSeparator(path[3]))) return 0;
  const std::size_t serverEnd = path.find(L'\\', 2);
  if (serverEnd == std::wstring_view::npos || serverEnd + 1 == path.size() || path[serverEnd + 1] == L'\\') return 0;
  const std::size_t shareEnd = path.find(L'\\', serverEnd + 1);
  share = true;
  return shareEnd == std::wstring_view::npos ? path.size() : shareEnd;
}

}  // namespace

std::wstring longPathForm(std::wstring_view path) {
  if (path.size() < kLongPathFrom || path.find(L'/') != std::wstring_view::npos) return std::wstring(path);
  bool share = false;
  const std::size_t root = rootLength(path, share);
  if (root == 0) return std::wstring(path);
  std::wstring_view rest = path.substr(root);
  if (share && !rest.empty()) {
    rest.remove_prefix(1);  // the separator after the share name
    if (rest.empty()) return std::wstring(path);  // a trailing separator: not clean
  }
  std::vector<std::wstring_view> elements;
  if (!cleanElements(rest, elements)) return std::wstring(path);

  std::wstring out;
  out.reserve(path.size() + 8);
  if (share) {
    out.append(L"\\\\?\\UNC\\").append(path.substr(2, root - 2));
  } else {
    out.append(L"\\\\?\\").append(path.substr(0, 2));
  }
  for (std::size_t i = 0; i < elements.size(); ++i) {
    std::wstring_view element = elements[i];
    // What the plain form would have dropped: every trailing dot and space
    // of the last element, one trailing dot of any other.
    if (i + 1 == elements.size()) {
      while (element.back() == L'.' || element.back() == L' ') element.remove_suffix(1);
    } else if (element.back() == L'.') {
      element.remove_suffix(1);
    }
    out.append(L"\\").append(element);
  }
  if (elements.empty() && !share) out.push_back(L'\\');  // "\\?\C:" alone would name the volume
  return out;
}

std::error_code fileSystemPath(std::string_view utf8, std::wstring& out) {
  bool valid = true;
  std::wstring wide = toWide(utf8, &valid);
  // Windows would stop at a NUL and silently name another file; a text that
  // is not UTF-8 names no file at all.
  if (!valid || wide.find(L'\0') != std::wstring::npos) return {ERROR_INVALID_NAME, std::system_category()};
  // A name longer than any Windows file system holds cannot exist. Asked
  // for, Windows would call it an invalid name, the same answer it gives a
  // name with a "*" in it; it is simply not there.
  std::size_t element = 0;
  for (wchar_t c : wide) {
    element = isSeparator(c) ? 0 : element + 1;
    if (element > kLongestName) return {ERROR_PATH_NOT_FOUND, std::system_category()};
  }
  out = longPathForm(wide);
  if (out.size() > kLongestPath) return {ERROR_PATH_NOT_FOUND, std::system_category()};
  return {};
}

}  // namespace sitebox::platform::win32
