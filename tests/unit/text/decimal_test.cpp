// Decimal digits to a signed 64-bit value: digits only, and nothing of 2^63
// or more, however it would wrap.
#include "text/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace sitebox::text {
namespace {

TEST(ParseDecimal, DigitsBelowTwoToTheSixtyThird) {
  constexpr std::int64_t kUntouched = -7;
  constexpr std::int64_t kMax = INT64_MAX;
  struct Case {
    std::string text;
    std::int64_t value;  // kUntouched: refused
  } cases[] = {
      {"0", 0},
      {"7", 7},
      {"007", 7},
      {"2048", 2048},
      {"9223372036854775807", kMax},
      {"0000000000000000000009223372036854775807", kMax},  // leading zeros count for nothing
      {"9223372036854775808", kUntouched},                  // 2^63
      {"9223372036854775810", kUntouched},                  // past 2^63 by the last digit only
      {"9223372036854775900", kUntouched},
      {"10000000000000000000", kUntouched},
      {"18446744073709551616", kUntouched},  // 2^64: wraps to 0 in 64 bits
      {"18446744073709551623", kUntouched},  // 2^64 + 7
      {"99999999999999999999999", kUntouched},
      {"", kUntouched},
      {"+1", kUntouched},
      {"-1", kUntouched},
      {" 1", kUntouched},
      {"1 ", kUntouched},
      {"1a", kUntouched},
      {"0x10", kUntouched},
      {"/", kUntouched},  // the bytes either side of the digits
      {":", kUntouched},
      {std::string("1\0", 2), kUntouched},
      {"\xB9", kUntouched},  // superscript one in Latin-1
  };
  for (const Case& c : cases) {
    std::int64_t out = kUntouched;
    EXPECT_EQ(parseDecimal(c.text, out), c.value != kUntouched) << c.text;
    EXPECT_EQ(out, c.value) << c.text;
  }
}

}  // namespace
}  // namespace sitebox::text
