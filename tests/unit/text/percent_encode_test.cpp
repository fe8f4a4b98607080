// Percent-encoding with a caller's set of kept bytes: the escapes written,
// their case, runs of kept bytes between them, and the check that a received
// text is exactly what the encoding would write.
#include "text/percent_encode.h"

#include <gtest/gtest.h>

#include <string>

#include "text/percent_decode.h"

namespace sitebox::text {
namespace {

constexpr auto kLetters = alnumAnd("");

TEST(AppendPercentEncoded, EscapesWhatIsNotKept) {
  const auto ascii = byteRange(0x00, 0x7F);
  struct Case {
    std::string bytes;
    const ByteSet& keep;
    HexCase hexCase;
    std::string encoded;
  } cases[] = {
      {"", kLetters, HexCase::upper, ""},
      {"abc", kLetters, HexCase::upper, "abc"},
      {"/a b/", kLetters, HexCase::upper, "%2Fa%20b%2F"},
      {"a//b", kLetters, HexCase::upper, "a%2F%2Fb"},
      {std::string("\0\x7f\x80\xff", 4), kLetters, HexCase::upper, "%00%7F%80%FF"},
      {"caf\xC3\xA9?q=\xFF", ascii, HexCase::lower, "caf%c3%a9?q=%ff"},
      {"%41", kLetters, HexCase::upper, "%2541"},  // an escape's own "%" is escaped again
  };
  for (const Case& c : cases) {
    std::string out = "kept:";
    appendPercentEncoded(out, c.bytes, c.keep, c.hexCase);
    EXPECT_EQ(out, "kept:" + c.encoded) << c.encoded;
  }
}

// Every byte value, in both cases: the encoding decodes to the bytes, holds
// only kept bytes and escapes of the case asked for, and is recognised as
// the encoding of those bytes.
TEST(AppendPercentEncoded, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (const HexCase hexCase : {HexCase::upper, HexCase::lower}) {
    std::string encoded;
    appendPercentEncoded(encoded, all, kLetters, hexCase);
    EXPECT_EQ(encoded.size(), 62 + 3 * (256 - 62));
    const char* const wrongCase = hexCase == HexCase::upper ? "abcdef" : "ABCDEF";
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      if (encoded[i] == '%') {
        ASSERT_LE(i + 3, encoded.size());
        EXPECT_EQ(std::string_view(wrongCase).find_first_of(encoded.substr(i + 1, 2)), std::string_view::npos) << i;
        i += 2;
      } else {
        EXPECT_TRUE(kLetters[static_cast<unsigned char>(encoded[i])]) << i;
      }
    }
    std::string decoded;
    ASSERT_TRUE(percentDecode(encoded, decoded));
    EXPECT_EQ(decoded, all);
    EXPECT_TRUE(isPercentEncodingOf(encoded, all, kLetters, hexCase));
  }
}

TEST(IsPercentEncodingOf, OnlyTheExactEncoding) {
  struct Case {
    std::string encoded;
    std::string bytes;
    bool same;
  } cases[] = {
      {"", "", true},
      {"a%2Fb", "a/b", true},
      {"a%2fb", "a/b", false},  // the other case
      {"%61", "a", false},      // a kept byte escaped
      {"a/b", "a/b", false},    // an escaped byte left as it is
      {"a%2F", "a/b", false},   // too short
      {"a%2Fbc", "a/b", false}, // too long
      {"a%2", "a/", false},     // an escape cut short
      {"%", "%", false},
      {"%25", "%", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isPercentEncodingOf(c.encoded, c.bytes, kLetters, HexCase::upper), c.same) << c.encoded;
}

TEST(ByteSets, RangesAndRemovals) {
  const ByteSet set = without(byteRange(0x20, 0xFF), "?#\x7f");
  for (int b = 0; b < 256; ++b) {
    const bool expected = b >= 0x20 && b != '?' && b != '#' && b != 0x7f;
    EXPECT_EQ(set[b], expected) << b;
  }
  EXPECT_EQ(keptPrefix("ab?c", set), 2u);
  EXPECT_EQ(keptPrefix("abc", set), 3u);
  EXPECT_EQ(keptPrefix("", set), 0u);
}

}  // namespace
}  // namespace sitebox::text
