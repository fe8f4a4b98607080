// Percent-decoding as request paths and media-type parameters use it: every
// byte value, escapes cut short at the end, and output appended to.
#include "text/percent_decode.h"

#include <gtest/gtest.h>

#include <string>

#include "text/hex.h"

namespace sitebox::text {
namespace {

TEST(HexDigitValue, EveryByte) {
  const std::string digits = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const std::size_t lower = digits.find(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
    const int want = lower != std::string::npos ? static_cast<int>(lower) : -1;
    EXPECT_EQ(hexDigitValue(c), want) << b;
  }
}

TEST(PercentDecode, EscapesAndTheirEnds) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;  // when ok
  } cases[] = {
      {"", true, ""},
      {"/a b", true, "/a b"},
      {"%41%6a%4A", true, "AjJ"},
      {"%00%ff%80", true, std::string("\0\xff\x80", 3)},
      {"%2541", true, "%41"},  // decoded once only
      {"a%", false, ""},
      {"a%4", false, ""},
      {"%4g", false, ""},
      {"%g4", false, ""},
      {"%%41", false, ""},
      {"%41%", false, ""},
  };
  for (const Case& c : cases) {
    std::string out = "kept:";
    EXPECT_EQ(percentDecode(c.in, out), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, "kept:" + c.out) << c.in;
    }
  }
}

}  // namespace
}  // namespace sitebox::text
