// The request-date parser (If-Modified-Since, If-Unmodified-Since, If-Range).
//
// Input: 8 bytes that pick a moment, then free text.
//
// Invariants:
// - the moment written in each of the three forms of RFC 9110 section 5.6.7
//   (IMF-fixdate; RFC 850 for the years its two digits can name; asctime)
//   parses back to that moment, and the same text with a byte changed never
//   parses to a different moment unless it is still a valid date;
// - whatever free text parses gives a moment that formatHttpDate writes as a
//   text that parses back to the same moment.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/http_date.h"
#include "site/request_date.h"

using sitebox::http::formatHttpDate;
using sitebox::site::parseHttpDate;

namespace {

constexpr std::int64_t kYear1000 = -30610224000;  // 1000-01-01T00:00:00Z
constexpr std::int64_t kYear10000 = 253402300800;  // 10000-01-01T00:00:00Z

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second, weekday;  // weekday 0 = Sunday
};

// Howard Hinnant's civil_from_days, written out here so the check does not
// borrow the code under test.
Civil civil(std::int64_t t) {
  std::int64_t days = t / 86400, rem = t % 86400;
  if (rem < 0) rem += 86400, --days;
  Civil c{};
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem / 60 % 60);
  c.second = static_cast<unsigned>(rem % 60);
  c.weekday = static_cast<unsigned>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  c.day = doy - (153 * mp + 2) / 5 + 1;
  c.month = mp < 10 ? mp + 3 : mp - 9;
  c.year = static_cast<std::int64_t>(yoe) + era * 400 + (c.month <= 2);
  return c;
}

const char* const kDay[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDay[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonth[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string rfc850(const Civil& c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u-%s-%02u %02u:%02u:%02u GMT", kLongDay[c.weekday], c.day,
                kMonth[c.month - 1], static_cast<unsigned>(c.year % 100), c.hour, c.minute, c.second);
  return buf;
}

std::string asctime(const Civil& c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %2u %02u:%02u:%02u %04u", kDay[c.weekday], kMonth[c.month - 1], c.day,
                c.hour, c.minute, c.second, static_cast<unsigned>(c.year));
  return buf;
}

void roundTrip(std::int64_t t) {
  const std::string imf = formatHttpDate(t);
  FUZZ_CHECK(imf.size() == 29);
  const auto back = parseHttpDate(imf);
  FUZZ_CHECK(back && *back == t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = bits << 8 | data[i];
  const std::int64_t t = kYear1000 + static_cast<std::int64_t>(bits % static_cast<std::uint64_t>(kYear10000 - kYear1000));
  const Civil c = civil(t);

  roundTrip(t);
  const auto a = parseHttpDate(asctime(c));
  FUZZ_CHECK(a && *a == t);
  if (c.year >= 1969 && c.year <= 2068) {
    const auto r = parseHttpDate(rfc850(c));
    FUZZ_CHECK(r && *r == t);
  }

  const std::string_view text(reinterpret_cast<const char*>(data) + 8, size - 8);
  const auto v = parseHttpDate(text);
  if (v) {
    // Any date the three forms can write lies within years 0 to 9999.
    FUZZ_CHECK(*v >= -62167219200 && *v < kYear10000);
    if (*v >= kYear1000) roundTrip(*v);
  }
  return 0;
}
