// ASCII case-insensitive comparison: letters fold, and nothing else does,
// not even the bytes that differ from a letter's pair by the same bit.
#include "text/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace sitebox::text {
namespace {

TEST(EqualsIgnoringCase, FoldsAsciiLettersOnly) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"chunked", "Chunked", true},
      {"CONOUT$", "conout$", true},
      {"AZaz", "azAZ", true},
      {"chunked", "chunke", false},
      {"chunke", "chunked", false},
      {"a", "", false},
      {"@", "`", false},  // 0x40 and 0x60: one bit apart, not letters
      {"[", "{", false},
      {"^", "~", false},
      {"\xC9", "\xE9", false},  // Latin-1 capital and small E acute: not ASCII
      {std::string("a\0b", 3), std::string("A\0B", 3), true},
      {std::string("a\0b", 3), "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equalsIgnoringCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

// Every pair of byte values: equal exactly when the bytes are, or are the
// two cases of one ASCII letter.
TEST(EqualsIgnoringCase, EveryPairOfBytes) {
  auto isLetter = [](int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      const bool expected = x == y || (isLetter(x) && (x ^ 0x20) == y);
      const char a = static_cast<char>(x), b = static_cast<char>(y);
      ASSERT_EQ(equalsIgnoringCase(std::string_view(&a, 1), std::string_view(&b, 1)), expected) << x << " " << y;
    }
  }
}

}  // namespace
}  // namespace sitebox::text
