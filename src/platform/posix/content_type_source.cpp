// The system's content types on POSIX: /etc/mime.types (Debian's media-types
// package), the nearest counterpart of the Windows registry's per-extension
// "Content Type" values.
#include "platform/content_type_source.h"

#include <algorithm>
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
  // Read whole (some 90 KB) and cut into lines in place.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return;
  std::string text(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::string extension;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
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
