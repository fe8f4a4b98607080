#include "site/request_date.h"

#include <array>
#include <cstring>

namespace sitebox::site {

namespace {

constexpr std::array<std::string_view, 7> kShortDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool isLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// A cursor over the text; every step either consumes exactly what it
// expects or fails, and a failed cursor stays failed.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  bool literal(std::string_view s) {
    if (!ok_ || !startsWith(s)) return fail();
    rest_.remove_prefix(s.size());
    return true;
  }

  // Exactly `n` ASCII digits.
  bool digits(std::size_t n, unsigned& out) {
    if (!ok_ || rest_.size() < n) return fail();
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = rest_[i];
      if (c < '0' || c > '9') return fail();
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    rest_.remove_prefix(n);
    out = v;
    return true;
  }

  // One of the names, matched case-sensitively (RFC 9110 section 5.6.7);
  // gives its index.
  template <std::size_t N>
  bool oneOf(const std::array<std::string_view, N>& names, unsigned& out) {
    if (!ok_) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (startsWith(names[i])) {
        rest_.remove_prefix(names[i].size());
        out = static_cast<unsigned>(i);
        return true;
      }
    }
    return fail();
  }

  bool done() const { return ok_ && rest_.empty(); }
  bool ok() const { return ok_; }
  std::string_view rest() const { return rest_; }
  void skip(std::size_t n) { rest_.remove_prefix(n); }

 private:
  // The texts compared are a few bytes long: a plain loop beats a call.
  bool startsWith(std::string_view s) const {
    if (rest_.size() < s.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
      if (rest_[i] != s[i]) return false;
    return true;
  }
  bool fail() {
    ok_ = false;
    return false;
  }
  std::string_view rest_;
  bool ok_ = true;
};

struct Fields {
  std::int64_t year = 0;
  unsigned month = 0;  // 0-based while scanning
  unsigned day = 0, hour = 0, minute = 0, second = 0;
};

// "HH:MM:SS"
bool timeOfDay(Scanner& s, Fields& f) {
  return s.digits(2, f.hour) && s.literal(":") && s.digits(2, f.minute) && s.literal(":") && s.digits(2, f.second);
}

std::optional<std::int64_t> toSeconds(const Fields& f) {
  const unsigned month = f.month + 1;
  if (f.day < 1 || f.day > daysInMonth(f.year, month)) return std::nullopt;
  if (f.hour > 23 || f.minute > 59) return std::nullopt;
  // RFC 9110 allows 23:59:60 for a leap second; it counts as the instant
  // after 23:59:59, as POSIX time has no second of its own for it.
  if (f.second > 60 || (f.second == 60 && (f.hour != 23 || f.minute != 59))) return std::nullopt;
  return daysFromCivil(f.year, month, f.day) * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

// Exactly `n` ASCII digits at `at`.
bool digitsAt(std::string_view t, std::size_t at, std::size_t n, unsigned& out) {
  unsigned v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    const unsigned d = static_cast<unsigned char>(t[i]) - unsigned{'0'};
    if (d > 9) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Which of the three-letter names stands at `at` (case-sensitively).
template <std::size_t N>
bool nameAt(std::string_view t, std::size_t at, const std::array<std::string_view, N>& names, unsigned& out) {
  for (std::size_t i = 0; i < N; ++i) {
    if (t[at] == names[i][0] && t[at + 1] == names[i][1] && t[at + 2] == names[i][2]) {
      out = static_cast<unsigned>(i);
      return true;
    }
  }
  return false;
}

// "Sun, 06 Nov 1994 08:49:37 GMT": the form every client sends, of fixed
// width, so each piece is read at its place.
std::optional<std::int64_t> imfFixdate(std::string_view t) {
  if (t.size() != 29) return std::nullopt;
  Fields f;
  unsigned wd = 0, year = 0;
  auto at = [t](std::size_t i, char c) { return t[i] == c; };
  if (!(nameAt(t, 0, kShortDays, wd) && at(3, ',') && at(4, ' ') && digitsAt(t, 5, 2, f.day) && at(7, ' ') &&
        nameAt(t, 8, kMonths, f.month) && at(11, ' ') && digitsAt(t, 12, 4, year) && at(16, ' ') &&
        digitsAt(t, 17, 2, f.hour) && at(19, ':') && digitsAt(t, 20, 2, f.minute) && at(22, ':') &&
        digitsAt(t, 23, 2, f.second) && at(25, ' ') && at(26, 'G') && at(27, 'M') && at(28, 'T')))
    return std::nullopt;
  f.year = year;
  return toSeconds(f);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<std::int64_t> rfc850Date(std::string_view text) {
  Scanner s(text);
  Fields f;
  unsigned wd = 0, year = 0;
  s.oneOf(kLongDays, wd) && s.literal(", ") && s.digits(2, f.day) && s.literal("-") && s.oneOf(kMonths, f.month) &&
      s.literal("-") && s.digits(2, year) && s.literal(" ") && timeOfDay(s, f) && s.literal(" GMT");
  if (!s.done()) return std::nullopt;
  f.year = year >= 69 ? 1900 + year : 2000 + year;
  return toSeconds(f);
}

// "Sun Nov  6 08:49:37 1994" (the day is two digits or a space and one digit)
std::optional<std::int64_t> asctimeDate(std::string_view text) {
  Scanner s(text);
  Fields f;
  unsigned wd = 0, year = 0;
  s.oneOf(kShortDays, wd) && s.literal(" ") && s.oneOf(kMonths, f.month) && s.literal(" ");
  if (!s.ok()) return std::nullopt;
  if (!s.rest().empty() && s.rest().front() == ' ') {
    s.skip(1);
    s.digits(1, f.day);
  } else {
    s.digits(2, f.day);
  }
  s.literal(" ") && timeOfDay(s, f) && s.literal(" ") && s.digits(4, year);
  if (!s.done()) return std::nullopt;
  f.year = year;
  return toSeconds(f);
}

}  // namespace

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  // A client asks again with the date it was given last time: the last
  // fixed-width date read on this thread is kept with its value.
  struct Last {
    char text[29];
    std::int64_t value = 0;
    bool known = false;
  };
  thread_local Last last;
  if (text.size() == sizeof last.text) {
    if (last.known && std::memcmp(last.text, text.data(), sizeof last.text) == 0) return last.value;
    if (auto t = imfFixdate(text)) {
      std::memcpy(last.text, text.data(), sizeof last.text);
      last.value = *t;
      last.known = true;
      return t;
    }
  }
  if (auto t = rfc850Date(text)) return t;
  return asctimeDate(text);
}

}  // namespace sitebox::site
