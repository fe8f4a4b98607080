/*
 * Scans a field value in place, without splitting it into elements.
 */
#include "http/field_tokens.h"

#include "text/ascii_case.h"

namespace sitebox::http {

bool hasToken(std::string_view value, std::string_view token) {
  if (token.empty() || value.size() < token.size()) return false;
  auto bound = [](char c) { return c == ' ' || c == '\t' || c == ','; };
  for (std::size_t i = 0; i + token.size() <= value.size(); ++i) {
    if (!text::equalsIgnoringCase(value.substr(i, token.size()), token)) continue;
    const std::size_t after = i + token.size();
    // A match inside a longer word is passed over: for "close" in "closed, close", offset 0 fails
    // at 'd' and offset 8 succeeds.
    if ((i == 0 || bound(value[i - 1])) && (after == value.size() || bound(value[after]))) return true;
  }
  return false;
}

}  // namespace sitebox::http
