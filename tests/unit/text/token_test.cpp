// Tokens (RFC 9110 section 5.6.2), written here from the grammar: ALPHA,
// DIGIT and fifteen marks.
#include "text/token.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace sitebox::text {
namespace {

TEST(Token, EveryByteAgainstTheGrammar) {
  constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  // The counter is an int because a char could not reach 256. Values from 0x80 up turn negative
  // where char is signed, and must still be refused.
  for (int b = 0; b < 256; ++b) {
    const bool alpha = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    const bool digit = b >= '0' && b <= '9';
    const bool mark = b != 0 && kMarks.find(static_cast<char>(b)) != std::string_view::npos;
    EXPECT_EQ(isTokenChar(static_cast<char>(b)), alpha || digit || mark) << b;
  }
}

TEST(Token, NonEmptyRunsOfTokenBytes) {
  // The text carries its length, so the last row really ends in a NUL.
  struct Case {
    std::string text;
    bool token;
  } cases[] = {
      {"GET", true},
      {"x-custom_1.0~", true},
      {"", false},
      {"text/html", false},
      {"a b", false},
      {"a\tb", false},
      {"name:", false},
      {"caf\xC3\xA9", false},
      {std::string("a\0", 2), false},
  };
  // The empty string holds no offending byte, so its refusal needs a rule of its own.
  for (const Case& c : cases) EXPECT_EQ(isToken(c.text), c.token) << c.text;
}

}  // namespace
}  // namespace sitebox::text
