// Header fields by canonical name, each with an ordered list of values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sitebox::http {

// "content-type" -> "Content-Type" when every byte is a token character;
// a name with any other byte is returned unchanged.
std::string canonicalFieldName(std::string_view name);

class HeaderMap {
 public:
  // First value, or empty text.
  std::string_view get(std::string_view name) const;
  std::vector<std::string_view> values(std::string_view name) const;
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void del(std::string_view name);
  bool has(std::string_view name) const;
  // The implementation (storage, iteration for the serializer) is the HTTP
  // service's own; handlers use only the operations above.
};

}  // namespace sitebox::http
