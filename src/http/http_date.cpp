#include "http/http_date.h"

#include <cstring>

namespace sitebox::http {

namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian), without
// gmtime_r: glibc's takes a global lock.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

void two(char* p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}

void writeHttpDate(std::int64_t t, char (&out)[kHttpDateSize]);

}  // namespace

void formatHttpDate(std::int64_t t, char (&out)[kHttpDateSize]) {
  // A file's time is written again for every reply that sends the file:
  // the last one written on this thread is kept.
  struct Last {
    std::int64_t t = 0;
    bool known = false;
    char text[kHttpDateSize];
  };
  thread_local Last last;
  if (last.known && last.t == t) {
    std::memcpy(out, last.text, kHttpDateSize);
    return;
  }
  writeHttpDate(t, out);
  last.t = t;
  last.known = true;
  std::memcpy(last.text, out, kHttpDateSize);
}

namespace {

void writeHttpDate(std::int64_t t, char (&out)[kHttpDateSize]) {
  static constexpr char kDays[] = "ThuFriSatSunMonTueWed";  // 1970-01-01 was a Thursday
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  std::int64_t secs = t - days * 86400;
  std::int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  const std::int64_t wd = ((days % 7) + 7) % 7;
  std::memcpy(out, kDays + wd * 3, 3);
  out[3] = ',';
  out[4] = ' ';
  two(&out[5], d);
  out[7] = ' ';
  std::memcpy(out + 8, kMonths + (m - 1) * 3, 3);
  out[11] = ' ';
  // Years outside 0..9999 cannot be written in four digits; clamp rather than overflow the field.
  unsigned year = y < 0 ? 0 : (y > 9999 ? 9999 : static_cast<unsigned>(y));
  two(&out[12], year / 100);
  two(&out[14], year % 100);
  out[16] = ' ';
  two(&out[17], static_cast<unsigned>(secs / 3600));
  out[19] = ':';
  two(&out[20], static_cast<unsigned>(secs / 60 % 60));
  out[22] = ':';
  two(&out[23], static_cast<unsigned>(secs % 60));
  std::memcpy(out + 25, " GMT", 4);
}

}  // namespace

std::string formatHttpDate(std::int64_t t) {
  char out[kHttpDateSize];
  formatHttpDate(t, out);
  return std::string(out, kHttpDateSize);
}

}  // namespace sitebox::http
