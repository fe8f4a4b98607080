#include "text/slash_path.h"

namespace sitebox::text {

bool isCleanSlashPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  if (path.size() == 1) return true;
  // Only the first bytes of each element decide, so the walk jumps from
  // slash to slash.
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::size_t len = end - start;
    if (len == 0 || (path[start] == '.' && (len == 1 || (len == 2 && path[start + 1] == '.')))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::string cleanSlashPath(std::string_view path) {
  if (isCleanSlashPath(path)) return std::string(path);
  std::string out;
  out.reserve(path.size() + 1);
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(i, end - i);
    i = end;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // Back to the slash before the last element; at the root nothing goes.
      std::size_t slash = out.rfind('/');
      out.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    out += '/';
    out += element;
  }
  if (out.empty()) out.push_back('/');
  return out;
}

}  // namespace sitebox::text
