/*
 * Narrows a view of the caller's text to its last path element, copying nothing.
 */
#include "site/path_rules.h"

namespace sitebox::site {

std::string_view lastElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  std::size_t slash = path.rfind('/');
  // "/a/b//" has become "/a/b" here and gives "b".
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace sitebox::site
