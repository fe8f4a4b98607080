// Placeholder until header maps are built.
#include "http/header_map.h"

namespace sitebox::http {
std::string canonicalFieldName(std::string_view name) { return std::string(name); }
std::string_view HeaderMap::get(std::string_view) const { return {}; }
std::vector<std::string_view> HeaderMap::values(std::string_view) const { return {}; }
void HeaderMap::set(std::string_view, std::string_view) {}
void HeaderMap::add(std::string_view, std::string_view) {}
void HeaderMap::del(std::string_view) {}
bool HeaderMap::has(std::string_view) const { return false; }
}  // namespace sitebox::http
