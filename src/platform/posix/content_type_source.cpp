// The system's content types on POSIX: /etc/mime.types (Debian's media-types
// package), the nearest counterpart of the Windows registry's per-extension
// "Content Type" values.
#include "platform/content_type_source.h"

#include <stdio.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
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

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// What getline allocates and grows, freed with the C library's free.
struct LineBuffer {
  char* data = nullptr;
  std::size_t room = 0;
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer() { std::free(data); }
};

}  // namespace

void loadMimeTypesFile(const std::string& path, const ContentTypeRow& row) {
  // Line by line, through stdio rather than a stream: this runs while the
  // first file reply waits, and a whole-file buffer would cost a page fault
  // per 4 KiB, a stream the set-up of the C++ locale (together some 0.5 ms).
  // The file and getline's line buffer are released however this ends: a
  // row that throws (its table cannot grow) leaks neither.
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return;
  LineBuffer text;
  std::string extension;
  for (ssize_t length; (length = ::getline(&text.data, &text.room, file.get())) >= 0;) {
    std::string_view line(text.data, static_cast<std::size_t>(length));
    if (line.ends_with('\n')) line.remove_suffix(1);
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
