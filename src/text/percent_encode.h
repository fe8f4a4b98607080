// Percent-encoding (RFC 3986 section 2.1): each byte outside a set of kept
// bytes written as "%" and two hexadecimal digits. Every escaping text of
// this system (request paths, listing links, Location values, RFC 2231
// parameter values) is written here; each names its own kept bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/byte_set.h"
#include "text/hex.h"

namespace sitebox::text {

// How many of the first bytes of `bytes` are kept: a text whose bytes are
// all kept is its own encoding.
constexpr std::size_t keptPrefix(std::string_view bytes, const ByteSet& keep) {
  auto kept = [&](std::size_t i) { return keep[static_cast<unsigned char>(bytes[i])]; };
  std::size_t n = 0;
  // Four bytes a step while all are kept: a request's path is read here,
  // and its cost per byte halves.
  while (n + 4 <= bytes.size() && (kept(n) & kept(n + 1) & kept(n + 2) & kept(n + 3))) n += 4;
  while (n < bytes.size() && kept(n)) ++n;
  return n;
}

// Appends `bytes` to `out`, the kept ones as they are and every other one
// escaped. Runs of kept bytes are appended whole.
inline void appendPercentEncoded(std::string& out, std::string_view bytes, const ByteSet& keep, HexCase hexCase) {
  while (!bytes.empty()) {
    const std::size_t kept = keptPrefix(bytes, keep);
    out.append(bytes.data(), kept);
    if (kept == bytes.size()) return;
    const auto c = static_cast<unsigned char>(bytes[kept]);
    const char escape[3] = {'%', hexDigit(c >> 4, hexCase), hexDigit(c & 15u, hexCase)};
    out.append(escape, sizeof escape);
    bytes.remove_prefix(kept + 1);
  }
}

// True when appendPercentEncoded would write exactly `encoded` for `bytes`;
// nothing is written to find out.
constexpr bool isPercentEncodingOf(std::string_view encoded, std::string_view bytes, const ByteSet& keep,
                                   HexCase hexCase) {
  std::size_t j = 0;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep[c]) {
      if (j >= encoded.size() || encoded[j] != ch) return false;
      ++j;
    } else {
      if (encoded.size() - j < 3 || encoded[j] != '%' || encoded[j + 1] != hexDigit(c >> 4, hexCase) ||
          encoded[j + 2] != hexDigit(c & 15u, hexCase))
        return false;
      j += 3;
    }
  }
  return j == encoded.size();
}

}  // namespace sitebox::text
