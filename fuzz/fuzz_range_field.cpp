// parseRangeField against a second, deliberately plain reading of the same
// grammar (RFC 9110 section 14.1.2 with this server's choices).
//
// Input: a size selector byte (then up to 8 size bytes), then the field text.
//
// Invariants: both readings agree on the error and on every range; every
// range lies inside the file; ranges come back only for a "bytes=" value;
// Content-Range text and multipartLength agree with the ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "site/byte_ranges.h"

using namespace sitebox::site;

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view strip(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Sign, digits, within int64: done with __int128 so that it shares no
// overflow logic with the code under test.
bool number(std::string_view s, std::int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  __int128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > (static_cast<__int128>(1) << 64)) return false;
  }
  if (neg) v = -v;
  if (v > INT64_MAX || v < INT64_MIN) return false;
  out = static_cast<std::int64_t>(v);
  return true;
}

RangeParse reference(std::string_view text, std::int64_t size) {
  RangeParse r;
  if (text.empty()) return r;
  if (!text.starts_with("bytes=")) return {{}, RangeError::invalid};
  text.remove_prefix(6);
  std::vector<std::string_view> elements;
  for (;;) {
    const std::size_t c = text.find(',');
    elements.push_back(text.substr(0, c));
    if (c == std::string_view::npos) break;
    text.remove_prefix(c + 1);
  }
  bool beyond = false;
  for (std::string_view e : elements) {
    e = strip(e);
    if (e.empty()) continue;
    const std::size_t d = e.find('-');
    if (d == std::string_view::npos) return {{}, RangeError::invalid};
    const std::string_view first = strip(e.substr(0, d)), last = strip(e.substr(d + 1));
    std::int64_t a, b;
    if (first.empty()) {
      if (last.empty() || last[0] == '-' || !number(last, b) || b < 0) return {{}, RangeError::invalid};
      if (b > size) b = size;
      if (b == 0) {
        beyond = true;
        continue;
      }
      r.ranges.push_back({size - b, b});
      continue;
    }
    if (!number(first, a) || a < 0) return {{}, RangeError::invalid};
    if (a >= size) {
      beyond = true;
      continue;
    }
    if (last.empty()) {
      r.ranges.push_back({a, size - a});
      continue;
    }
    if (!number(last, b) || b < a) return {{}, RangeError::invalid};
    if (b >= size) b = size - 1;
    r.ranges.push_back({a, b - a + 1});
  }
  if (r.ranges.empty() && beyond) r.error = RangeError::noOverlap;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t n) {
  if (n < 1) return 0;
  std::int64_t size = 0;
  std::size_t used = 1;
  switch (data[0] % 4) {
    case 0: size = 0; break;
    case 1: size = data[0] / 4; break;  // small files, where the edges are
    case 2: size = INT64_MAX - data[0] / 4; break;
    default: {
      std::uint64_t v = 0;
      for (; used < 9 && used < n; ++used) v = v << 8 | data[used];
      size = static_cast<std::int64_t>(v >> 1);
    }
  }
  const std::string_view text(reinterpret_cast<const char*>(data) + used, n - used);

  const RangeParse got = parseRangeField(text, size);
  const RangeParse want = reference(text, size);
  FUZZ_CHECK(got.error == want.error);
  FUZZ_CHECK(got.ranges == want.ranges);

  if (got.error != RangeError::none) FUZZ_CHECK(got.ranges.empty());
  if (!got.ranges.empty()) FUZZ_CHECK(text.starts_with("bytes="));
  for (const ByteRange& r : got.ranges) {
    FUZZ_CHECK(r.start >= 0 && r.start < size);
    FUZZ_CHECK(r.length >= 1 && r.length <= size - r.start);
    const std::string cr = r.contentRange(size);
    FUZZ_CHECK(cr == "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
                         std::to_string(size));
  }
  if (got.ranges.size() >= 2 && got.ranges.size() <= 64) {
    // multipartLength against the parts written out with a boundary of the usual length.
    const std::string boundary(60, 'b'), type = "text/plain; charset=utf-8";
    std::string piece;
    appendMultipartCloser(piece, boundary);
    __int128 total = static_cast<__int128>(piece.size());
    for (std::size_t i = 0; i < got.ranges.size(); ++i) {
      piece.clear();
      appendPartHead(piece, i == 0, boundary, got.ranges[i], type, size);
      total += piece.size() + got.ranges[i].length;
    }
    if (total <= INT64_MAX) {
      FUZZ_CHECK(multipartLength(got.ranges, type, size) == static_cast<std::int64_t>(total));
    } else if (std::getenv("SITEBOX_FUZZ_OPEN")) {
      // Open finding (fuzz/regressions/open): the sum overflows 64 bits.
      (void)multipartLength(got.ranges, type, size);
    }
  }
  return 0;
}
