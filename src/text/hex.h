// Hexadecimal digits: read in percent-escapes (RFC 3986 section 2.1) and
// chunk sizes (RFC 9112 section 7.1), either case; written in escapes and
// boundaries.
#pragma once

namespace sitebox::text {

// The value of the hexadecimal digit `c`, or -1 when `c` is none.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr bool isHexDigit(char c) { return hexDigitValue(c) >= 0; }

// RFC 3986 section 2.1 recommends upper-case digits in escapes and reads
// both cases alike; a redirect's Location, chunk sizes and multipart
// boundaries are written in lower case.
enum class HexCase { upper, lower };

// The digit written for `value`, 0 to 15.
constexpr char hexDigit(unsigned value, HexCase hexCase) {
  return "0123456789ABCDEF0123456789abcdef"[value + (hexCase == HexCase::lower ? 16 : 0)];
}

}  // namespace sitebox::text
