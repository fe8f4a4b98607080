#include "text/slash_path.h"

namespace sitebox::text {

std::string cleanSlashPath(std::string_view path) {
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
