/*
 * Checks that formatHttpDate turns seconds since the Unix epoch into the exact GMT text of an HTTP
 * date.
 */
#include "http/http_date.h"

#include <gtest/gtest.h>

namespace sitebox::http {

TEST(FormatHttpDate, KnownInstants) {
  // The edges: 2000 is a leap year despite dividing by 100, and -1 must round down to the day
  // before the epoch.
  struct Case { std::int64_t t; const char* text; } cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatHttpDate(c.t), c.text) << c.t;
}

}  // namespace sitebox::http
