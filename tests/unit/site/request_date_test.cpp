/*
 * Checks the parsing of HTTP dates into seconds since 1970 in the three accepted layouts, and that
 * near misses of those layouts give no value. The accepted table covers the limits of the year
 * range, two-digit years and leap seconds; the rejected one covers spelling, spacing and field
 * ranges.
 */
#include "site/request_date.h"

#include <gtest/gtest.h>

namespace sitebox::site {
namespace {

TEST(ParseHttpDate, AcceptedForms) {
  // The first four rows are one instant in different spellings, so they must agree. The leap
  // second of 2016 gives 1483228800, the same number as midnight starting 1 January 2017.
  struct Case { const char* text; std::int64_t seconds; } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},      // IMF-fixdate
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},     // RFC 850
      {"Sun Nov  6 08:49:37 1994", 784111777},           // asctime, space-padded day
      {"Sun Nov 06 08:49:37 1994", 784111777},           // asctime, two-digit day
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"Mon, 01 Jan 0001 00:00:00 GMT", -62135596800},
      // RFC 850 years: 69-99 are 1969-1999, 00-68 are 2000-2068.
      {"Wednesday, 31-Dec-69 23:59:59 GMT", -1},
      {"Friday, 31-Dec-99 23:59:59 GMT", 946684799},
      {"Saturday, 01-Jan-00 00:00:00 GMT", 946684800},
      {"Sunday, 31-Dec-68 00:00:00 GMT", 3124137600},
      // The day name is not checked against the date.
      {"Mon, 06 Nov 1994 08:49:37 GMT", 784111777},
      // A leap second is the instant after 23:59:59.
      {"Sat, 31 Dec 2016 23:59:60 GMT", 1483228800},
      {"Thursday, 30-Jun-15 23:59:60 GMT", 1435708800},
  };
  for (const auto& c : cases) {
    const auto got = parseHttpDate(c.text);
    // Zero and -1 are valid results here, so failure has to be an empty optional and not a special
    // number. The assertion also stops the test before an empty one is dereferenced.
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.seconds) << c.text;
  }
}

TEST(ParseHttpDate, RejectedForms) {
  // Matching is strict: letter case, digit counts, single spaces and the end of the text all
  // matter, and parts of two layouts cannot be mixed, such as a full day name with a four-digit
  // year. Days are checked against the month and the leap year rule.
  const char* cases[] = {
      "",
      "garbage",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 06 Nov 1994 08:49:37 gmt",
      "sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 nov 1994 08:49:37 GMT",
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sun,  06 Nov 1994 08:49:37 GMT",
      " Sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 GMT ",
      "Sun, 06 Nov 1994 08:49:37 GMTx",
      "Sun, 06 Nov 1994 8:49:37 GMT",
      "Sun, 06 Nov 1994 08:49 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 23:60:00 GMT",
      "Sun, 06 Nov 1994 23:58:60 GMT",   // a leap second only ends a day
      "Sun, 06 Nov 1994 23:59:61 GMT",
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 31 Nov 1994 08:49:37 GMT",
      "Sun, 29 Feb 1900 08:49:37 GMT",   // 1900 was no leap year
      "Sun, 06 Nov +994 08:49:37 GMT",
      "Sunday, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06-Nov-94 08:49:37 GMT",
      "Sunday, 06-Nov-1994 08:49:37 GMT",
      "Sunday, 6-Nov-94 08:49:37 GMT",
      "Sun Nov 6 08:49:37 1994",
      "Sun Nov  6 08:49:37 94",
      "Sun Nov  6 08:49:37 1994 GMT",
      "Sun Nov   6 08:49:37 1994",
      "1994-11-06T08:49:37Z",
      "784111777",
  };
  for (const char* text : cases) EXPECT_FALSE(parseHttpDate(text).has_value()) << text;
}

}  // namespace
}  // namespace sitebox::site
