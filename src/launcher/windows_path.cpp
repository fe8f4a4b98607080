#include "launcher/windows_path.h"

#include <vector>

#include "platform/files.h"
#include "text/ascii_case.h"

namespace sitebox::launcher {
namespace {

char outputSeparator(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

// Compares `path` with a prefix written with '\' separators, where the path
// may use either separator and letters in any case.
bool hasPrefix(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char p = prefix[i];
    char c = path[i];
    if (p == '\\') {
      if (!isPathSeparator(c, PathStyle::windows)) return false;
    } else if (text::asciiLower(c) != text::asciiLower(p)) {
      return false;
    }
  }
  return true;
}

// Index of the first separator at or after `from`, or path.size().
std::size_t nextSeparator(std::string_view path, std::size_t from) {
  while (from < path.size() && !isPathSeparator(path[from], PathStyle::windows)) ++from;
  return from;
}

// The cleaning of the part after the volume name.
std::string cleanTail(std::string_view tail, PathStyle style) {
  const char sep = outputSeparator(style);
  const bool rooted = !tail.empty() && isPathSeparator(tail.front(), style);
  std::vector<std::string_view> elements;
  std::size_t leadingDotDots = 0;  // ".." kept at the start of a relative path
  std::size_t i = 0;
  while (i < tail.size()) {
    std::size_t j = i;
    while (j < tail.size() && !isPathSeparator(tail[j], style)) ++j;
    std::string_view element = tail.substr(i, j - i);
    i = j + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (elements.size() > leadingDotDots) {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
        ++leadingDotDots;
      }
      continue;
    }
    elements.push_back(element);
  }
  std::string out;
  if (rooted) out.push_back(sep);
  for (std::size_t k = 0; k < elements.size(); ++k) {
    if (k > 0) out.push_back(sep);
    out.append(elements[k]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

}  // namespace

PathStyle nativePathStyle() {
  return platform::pathSeparator() == '\\' ? PathStyle::windows : PathStyle::posix;
}

bool isPathSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::windows && c == '\\');
}

std::size_t volumeNameLength(std::string_view path, PathStyle style) {
  if (style == PathStyle::posix) return 0;
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (hasPrefix(path, "\\\\.\\UNC\\")) {
    // The device form of a share: \\.\UNC\host\share
    std::size_t hostEnd = nextSeparator(path, 8);
    if (hostEnd == path.size()) return path.size();
    return nextSeparator(path, hostEnd + 1);
  }
  if (hasPrefix(path, "\\\\.\\") || hasPrefix(path, "\\\\?\\") || hasPrefix(path, "\\??\\")) {
    // Local-device and root-local-device forms: the prefix and one element.
    return nextSeparator(path, 4);
  }
  if (path.size() >= 2 && isPathSeparator(path[0], style) && isPathSeparator(path[1], style)) {
    // A share: \\host\share
    std::size_t hostEnd = nextSeparator(path, 2);
    if (hostEnd == path.size()) return path.size();
    return nextSeparator(path, hostEnd + 1);
  }
  return 0;
}

std::string volumeName(std::string_view path, PathStyle style) {
  std::string volume(path.substr(0, volumeNameLength(path, style)));
  for (char& c : volume) {
    if (c == '/') c = '\\';
  }
  return volume;
}

std::string cleanPath(std::string_view path, PathStyle style) {
  const std::size_t volumeLength = volumeNameLength(path, style);
  std::string out = volumeName(path, style);
  std::string tail = cleanTail(path.substr(volumeLength), style);
  // A relative path whose first element holds a colon would read as a drive
  // once the "." before it is gone ("./c:x" is the file "c:x" here, not a
  // path on drive C:), so such an element keeps a ".\" in front of it.
  if (style == PathStyle::windows && volumeLength == 0 && !isPathSeparator(tail.front(), style) &&
      tail.substr(0, tail.find('\\')).find(':') != std::string::npos) {
    out.append(".\\");
  }
  out.append(tail);
  return out;
}

std::string directoryOf(std::string_view path, PathStyle style) {
  const std::size_t volumeLength = volumeNameLength(path, style);
  std::size_t lastSeparator = path.size();
  for (std::size_t i = path.size(); i > volumeLength; --i) {
    if (isPathSeparator(path[i - 1], style)) {
      lastSeparator = i - 1;
      break;
    }
  }
  std::string_view dirPart;
  if (lastSeparator != path.size()) {
    dirPart = path.substr(volumeLength, lastSeparator + 1 - volumeLength);
  }
  std::string volume = volumeName(path, style);
  std::string cleaned = cleanTail(dirPart, style);
  if (cleaned == "." && volume.size() > 2) return volume;
  return volume + cleaned;
}

std::string joinPath(std::string_view dir, std::string_view name, PathStyle style) {
  if (dir.empty()) return cleanPath(name, style);
  std::string joined(dir);
  const char last = joined.back();
  if (!isPathSeparator(last, style) && !(style == PathStyle::windows && last == ':')) {
    joined.push_back(outputSeparator(style));
  }
  joined.append(name);
  return cleanPath(joined, style);
}

bool isAbsolutePath(std::string_view path, PathStyle style) {
  if (style == PathStyle::posix) return !path.empty() && path.front() == '/';
  const std::size_t volumeLength = volumeNameLength(path, style);
  if (volumeLength == 0) return false;
  if (path.size() >= 2 && isPathSeparator(path[0], style) && isPathSeparator(path[1], style)) return true;
  return volumeLength < path.size() && isPathSeparator(path[volumeLength], style);
}

}  // namespace sitebox::launcher
