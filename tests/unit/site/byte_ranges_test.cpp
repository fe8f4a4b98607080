/*
 * Checks how a Range header turns into byte ranges and how the reply to it is framed. Parsing
 * yields ranges as start and length, clipped to the file, or one of two errors. The multipart
 * tests then compare a length computed in advance with the pieces that are really formatted, which
 * works only because boundaries have a fixed size. Sizes beyond 32 bits and close to the 64-bit
 * limit run through all of this.
 */
#include "site/byte_ranges.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace sitebox::site {
namespace {

using R = std::vector<ByteRange>;

// The expected ranges are pairs of start and length, not first and last: "bytes=5-" of 10 bytes is
// {5, 5}.
struct RangeCase {
  const char* text;
  std::int64_t size;
  RangeError error;
  R ranges;
};

TEST(ParseRangeField, Table) {
  constexpr std::int64_t kMax = INT64_MAX;
  // A malformed element makes the whole field invalid, wherever it stands. A range past the end is
  // merely dropped, and noOverlap is reported only when nothing else is left: "bytes=10-20,0-1"
  // gives {0, 2}, while "bytes=10-20" alone gives noOverlap. A list without elements is no error
  // and yields no ranges. Suffixes count from the end, so -3 of 10 bytes starts at 7, and -100 is
  // cut to the whole file.
  const RangeCase cases[] = {
      {"", 10, RangeError::none, {}},
      {"bytes=", 10, RangeError::none, {}},
      {"bytes= , ,,", 10, RangeError::none, {}},
      {"bytes=0-0", 10, RangeError::none, {{0, 1}}},
      {"bytes=-3", 10, RangeError::none, {{7, 3}}},
      {"bytes=5-", 10, RangeError::none, {{5, 5}}},
      {"bytes=5-100", 10, RangeError::none, {{5, 5}}},
      {"bytes=-100", 10, RangeError::none, {{0, 10}}},
      {"bytes=+0-+1", 10, RangeError::none, {{0, 2}}},
      {"bytes= 0 - 1 , 3-4", 10, RangeError::none, {{0, 2}, {3, 2}}},
      {"bytes=\t0-1\r\n", 10, RangeError::none, {{0, 2}}},
      {"bytes=3-4,0-1,3-4", 10, RangeError::none, {{3, 2}, {0, 2}, {3, 2}}},  // neither sorted nor merged
      {"bytes=0-5,2-8", 10, RangeError::none, {{0, 6}, {2, 7}}},
      {"bytes=10-20,0-1", 10, RangeError::none, {{0, 2}}},
      {"bytes=10-x,0-1", 10, RangeError::none, {{0, 2}}},  // last part of a range past the end is not examined
      {"bytes=10-20", 10, RangeError::noOverlap, {}},
      {"bytes=-0", 10, RangeError::noOverlap, {}},
      {"bytes=0-0", 0, RangeError::noOverlap, {}},
      {"bytes=-5", 0, RangeError::noOverlap, {}},
      {"bytes=5-3", 10, RangeError::invalid, {}},
      {"bytes=abc", 10, RangeError::invalid, {}},
      {"bytes=1-2-3", 10, RangeError::invalid, {}},
      {"bytes=0-1,x", 10, RangeError::invalid, {}},
      {"bytes=10-20,5-3", 10, RangeError::invalid, {}},
      {"bytes=--3", 10, RangeError::invalid, {}},
      {"bytes=-", 10, RangeError::invalid, {}},
      {"bytes=1 2-3", 10, RangeError::invalid, {}},
      {"items=0-1", 10, RangeError::invalid, {}},
      {"Bytes=0-1", 10, RangeError::invalid, {}},
      {" bytes=0-1", 10, RangeError::invalid, {}},
      {"bytes =0-1", 10, RangeError::invalid, {}},
      // 64-bit limits: the largest value parses, one more does not.
      {"bytes=0-9223372036854775807", 10, RangeError::none, {{0, 10}}},
      {"bytes=0-9223372036854775808", 10, RangeError::invalid, {}},
      {"bytes=0-99999999999999999999999", 10, RangeError::invalid, {}},
      {"bytes=-9223372036854775807", 10, RangeError::none, {{0, 10}}},
      {"bytes=-9223372036854775808", 10, RangeError::invalid, {}},
      {"bytes=9223372036854775807-", 10, RangeError::noOverlap, {}},
      {"bytes=9223372036854775806-", kMax, RangeError::none, {{kMax - 1, 1}}},
      {"bytes=0-", kMax, RangeError::none, {{0, kMax}}},
      // Files past 2^32 bytes.
      {"bytes=4294967295-4294967296", 4294967297, RangeError::none, {{4294967295, 2}}},
      {"bytes=-2", 4294967297, RangeError::none, {{4294967295, 2}}},
  };
  for (const RangeCase& c : cases) {
    const RangeParse got = parseRangeField(c.text, c.size);
    EXPECT_EQ(got.error, c.error) << c.text << " size " << c.size;
    EXPECT_EQ(got.ranges, c.ranges) << c.text << " size " << c.size;
  }
}

TEST(ParseRangeField, ManyRangesKeepTheirOrderAndOneBadElementRejectsAll) {
  std::string text = "bytes=";
  // The text ends in a comma, which leaves an empty element that the parser skips.
  for (int i = 0; i < 10000; ++i) text += std::to_string(i % 7) + "-" + std::to_string(i % 7) + ",";
  RangeParse got = parseRangeField(text, 10);
  ASSERT_EQ(got.error, RangeError::none);
  ASSERT_EQ(got.ranges.size(), 10000u);
  // 9999 % 7 is 3, so the last range is {3, 1}.
  EXPECT_EQ(got.ranges[9999], (ByteRange{9999 % 7, 1}));

  // Position 7 lies inside the 10 bytes, so the "x" is examined and rejects the field, unlike the
  // "10-x" of the table. The 10000 good ranges before it are discarded.
  got = parseRangeField(text + "7-x", 10);
  EXPECT_EQ(got.error, RangeError::invalid);
  EXPECT_TRUE(got.ranges.empty());
}

TEST(ByteRangeText, ContentRangeAndErrorTexts) {
  // The header names the last byte, not the one after it: start 0 and length 1 give 0 + 1 - 1 = 0.
  EXPECT_EQ((ByteRange{0, 1}).contentRange(10), "bytes 0-0/10");
  EXPECT_EQ((ByteRange{4294967295, 2}).contentRange(4294967297), "bytes 4294967295-4294967296/4294967297");
  EXPECT_EQ(rangeErrorText(RangeError::invalid), "invalid range");
  EXPECT_EQ(rangeErrorText(RangeError::noOverlap), "invalid range: failed to overlap");
}

TEST(MultipartLength, MatchesTheFormattedPieces) {
  const std::string type = "text/plain; charset=utf-8";
  // Two 100-byte parts of a 1000-byte file.
  EXPECT_EQ(multipartLength({{0, 100}, {200, 100}}, type, 1000), 551);

  const std::string boundary = makeBoundary();
  const R ranges = {{0, 1}, {5, 5}, {4294967295, 2}, {0, 4294967297}};
  std::string closer;
  appendMultipartCloser(closer, boundary);
  std::int64_t expected = static_cast<std::int64_t>(closer.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    std::string head;
    // The first part is told apart because its delimiter has no line break in front, which makes
    // it two bytes shorter than the later ones.
    appendPartHead(head, i == 0, boundary, ranges[i], type, 4294967297);
    expected += static_cast<std::int64_t>(head.size());
    expected += ranges[i].length;
  }
  // multipartLength never sees the boundary, so it has to assume the 60 characters that
  // makeBoundary produces.
  EXPECT_EQ(multipartLength(ranges, type, 4294967297), expected);

  // Ranges of a file near 2^63 bytes: the framing may no longer fit in 64 bits.
  EXPECT_EQ(multipartLength({{0, INT64_MAX}, {0, 1}}, type, INT64_MAX), -1);
  const R nearLimit = {{0, INT64_MAX - 1000}, {0, 1}};
  // This comes to 198 + 120 + 76 = 394. The sum below is then INT64_MAX - 605, close to the limit
  // but still within it, so the length must be exact and not -1.
  const std::int64_t framing = 64 + 66 + 68 + 2 * (35 + 25) + 47 + 29;  // the two Content-Range texts: 47 and 29
  EXPECT_EQ(multipartLength(nearLimit, type, INT64_MAX), INT64_MAX - 1000 + 1 + framing);
}

TEST(MakeBoundary, SixtyLowerHexDigitsFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string b = makeBoundary();
    ASSERT_EQ(b.size(), 60u);
    EXPECT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos) << b;
    seen.insert(b);
  }
  // The set drops duplicates, so 100 entries mean that no two boundaries were equal.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace sitebox::site
