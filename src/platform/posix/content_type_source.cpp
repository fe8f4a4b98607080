// The system's content types on POSIX: /etc/mime.types (Debian's media-types
// package), the nearest counterpart of the Windows registry's per-extension
// "Content Type" values.
#include "platform/content_type_source.h"

#include <fstream>
#include <string_view>

namespace sitebox::platform {
namespace {

constexpr const char* kSystemMimeTypes = "/etc/mime.types";

constexpr bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The next blank-separated field of line, or empty at the end or at a comment.
std::string_view nextField(std::string_view& line) {
  while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
  if (line.empty() || line.front() == '#') {
    line = {};
    return {};
  }
  std::size_t n = 0;
  while (n < line.size() && !isBlank(line[n])) ++n;
  std::string_view field = line.substr(0, n);
  line.remove_prefix(n);
  return field;
}

}  // namespace

void loadMimeTypesFile(const std::string& path, const ContentTypeRow& row) {
  // Line by line: the file (some 90 KB) is read while the first file reply
  // waits, and a buffer of its size would cost a page fault per 4 KiB.
  std::ifstream in(path, std::ios::binary);
  std::string text, extension;
  while (std::getline(in, text)) {
    std::string_view line = text;
    const std::string_view type = nextField(line);
    if (type.empty()) continue;
    for (std::string_view ext = nextField(line); !ext.empty(); ext = nextField(line)) {
      extension.assign(".").append(ext);
      row(extension, type);
    }
  }
}

void loadSystemContentTypes(const ContentTypeRow& row) { loadMimeTypesFile(kSystemMimeTypes, row); }

}  // namespace sitebox::platform
