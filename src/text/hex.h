// Hexadecimal digits as they are read: in percent-escapes (RFC 3986 section
// 2.1) and chunk sizes (RFC 9112 section 7.1), either case.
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

}  // namespace sitebox::text
