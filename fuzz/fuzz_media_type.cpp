// splitMediaType and canonicalMediaType (RFC 2045 with RFC 2231 parameters).
//
// Invariants: an accepted text has a lower-case type of one or two tokens and
// lower-case parameter names; its canonical form is accepted again with the
// same type and parameters, and is a fixed point of canonicalization.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "site/content_types.h"
#include "text/token.h"

using namespace sitebox::site;

namespace {

bool lowerToken(std::string_view s) {
  if (!sitebox::text::isToken(s)) return false;
  for (char c : s)
    if (c >= 'A' && c <= 'Z') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  MediaType m;
  if (!splitMediaType(text, m)) return 0;

  const std::size_t slash = m.type.find('/');
  if (slash == std::string::npos) {
    FUZZ_CHECK(lowerToken(m.type));
  } else {
    FUZZ_CHECK(lowerToken(m.type.substr(0, slash)) && lowerToken(m.type.substr(slash + 1)));
  }
  for (const auto& [name, value] : m.parameters) FUZZ_CHECK(lowerToken(name));

  // Open finding (fuzz/regressions/open/media_type): "{" and "}" are token
  // bytes to RFC 2045, so the RFC 2231 form leaves them bare, but not to
  // RFC 9110, whose tokens the parser reads.
  if (!std::getenv("SITEBOX_FUZZ_OPEN")) {
    for (const auto& [name, value] : m.parameters) {
      const bool extended = std::any_of(value.begin(), value.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 ? c != '\t' : static_cast<unsigned char>(c) > 0x7e;
      });
      if (extended && value.find_first_of("{}") != std::string::npos) return 0;
      // Open finding too: a decoded name that still holds "*" reads as an
      // RFC 2231 marker when written out again.
      if (name.find('*') != std::string::npos) return 0;
    }
  }
  const std::string canonical = canonicalMediaType(m.type, m.parameters);
  MediaType again;
  FUZZ_CHECK(splitMediaType(canonical, again));
  FUZZ_CHECK(again.type == m.type);
  FUZZ_CHECK(again.parameters == m.parameters);
  FUZZ_CHECK(canonicalMediaType(again.type, again.parameters) == canonical);
  return 0;
}
