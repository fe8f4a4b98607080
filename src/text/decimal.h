// Decimal numbers as the protocol writes them: Content-Length (RFC 9110
// section 8.6) and the like, digits only.
#pragma once

#include <cstdint>
#include <string_view>

namespace sitebox::text {

// Reads `digits`, one or more of "0" to "9" and nothing else (no sign, no
// blanks), into `out`. False for any other text and for a value of 2^63 or
// more, which no signed 64-bit size holds; `out` is then left as it was.
// Leading zeros count for nothing.
constexpr bool parseDecimal(std::string_view digits, std::int64_t& out) {
  if (digits.empty()) return false;
  // value * 10 + d stays below 2^63 while value is below kTenth, or equals it
  // with d below kLastDigit: 2^63 = 922337203685477580 * 10 + 8.
  constexpr std::uint64_t kTenth = 922337203685477580u;
  constexpr unsigned kLastDigit = 8;
  std::uint64_t value = 0;
  for (const char c : digits) {
    const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
    if (d > 9) return false;
    if (value >= kTenth && (value > kTenth || d >= kLastDigit)) return false;
    value = value * 10 + d;
  }
  out = static_cast<std::int64_t>(value);
  return true;
}

}  // namespace sitebox::text
