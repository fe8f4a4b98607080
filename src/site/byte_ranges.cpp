/*
 * Turns the text of an HTTP Range field into byte ranges clipped to a size, and builds the text
 * that frames those ranges in a multipart body. In such a body a head from appendPartHead precedes
 * the data of each range, and appendMultipartCloser follows the last. multipartLength passes the
 * same pieces to a counting callback instead of a string, so its result matches the written body
 * as long as the type, size and ranges are the same and the boundary has the length that
 * makeBoundary produces.
 */
#include "site/byte_ranges.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>

#include "platform/random.h"
#include "text/hex.h"
#include "text/trim.h"

namespace sitebox::site {

namespace {

// Must stay even, because makeBoundary writes two hex digits for each random byte: 30 bytes give
// 60 characters.
constexpr std::size_t kBoundaryLength = 60;

// An optional sign and one or more decimal digits that fit in 64 signed bits.
bool parseNumber(std::string_view s, std::int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Catches a sign with no digits after it as well as empty text.
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, since an unsigned value would wrap silently and pass the
    // limit check below.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  // The negative side reaches one further: 9223372036854775808 is accepted only with a minus sign.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (v > limit) return false;
  // Negated while still unsigned, because 2^63 has no positive signed counterpart to negate.
  out = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return true;
}

// "bytes first-last/size", formatted on the stack.
class RangeText {
 public:
  // The last position is inclusive, so start 0 and length 500 of 1000 give "bytes 0-499/1000". A
  // length of 0 would put the last position before the first.
  RangeText(const ByteRange& r, std::int64_t size) {
    char* const end = text_ + sizeof text_;
    char* p = text_;
    std::memcpy(p, "bytes ", 6);
    p = std::to_chars(p + 6, end, r.start).ptr;
    *p++ = '-';
    p = std::to_chars(p, end, r.start + r.length - 1).ptr;
    *p++ = '/';
    p = std::to_chars(p, end, size).ptr;
    size_ = static_cast<std::size_t>(p - text_);
  }
  std::string_view view() const { return {text_, size_}; }

 private:
  // Six characters for the prefix, 20 for each number (19 digits and a sign) and two separators.
  // The conversions therefore always fit, and no terminator is stored.
  char text_[6 + 3 * 20 + 2];
  std::size_t size_;
};

// The same pieces serve measuring a part's head and writing it.
template <typename Put>
void partHeadPieces(bool first, std::string_view boundary, const RangeText& range, std::string_view type,
                    Put&& put) {
  // Later parts begin with a line break that ends the data of the part before; the first has no
  // data before it.
  put(first ? std::string_view("--") : std::string_view("\r\n--"));
  put(boundary);
  put("\r\nContent-Range: ");
  put(range.view());
  put("\r\nContent-Type: ");
  put(type);
  put("\r\n\r\n");
}

template <typename Put>
void closerPieces(std::string_view boundary, Put&& put) {
  put("\r\n--");
  put(boundary);
  put("--\r\n");
}

}  // namespace

std::string ByteRange::contentRange(std::int64_t size) const { return std::string(RangeText(*this, size).view()); }

std::string_view rangeErrorText(RangeError error) {
  switch (error) {
    case RangeError::invalid: return "invalid range";
    case RangeError::noOverlap: return "invalid range: failed to overlap";
    case RangeError::none: break;
  }
  return {};
}

RangeParse parseRangeField(std::string_view text, std::int64_t size) {
  RangeParse result;
  // An absent range is no error: the result has no ranges and RangeError::none. A field of nothing
  // but commas after the prefix ends the same way.
  if (text.empty()) return result;
  constexpr std::string_view kPrefix = "bytes=";
  if (text.substr(0, kPrefix.size()) != kPrefix) {
    result.error = RangeError::invalid;
    return result;
  }
  text.remove_prefix(kPrefix.size());

  // Room for the usual few ranges at once; a field of very many grows it
  // only as its ranges prove valid.
  result.ranges.reserve(std::min<std::size_t>(std::count(text.begin(), text.end(), ',') + 1, 8));
  // Remembers a range that selects no bytes, to tell such a field from one that holds no ranges.
  bool beyondEnd = false;
  // One malformed element voids the whole field, including the ranges already gathered.
  const auto invalid = [&result] {
    result.ranges.clear();
    result.error = RangeError::invalid;
    return result;
  };
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view element = text::trim(text.substr(0, comma), text::kBlanksAndLineEnds);
    if (!element.empty()) {
      const std::size_t dash = element.find('-');
      if (dash == std::string_view::npos) return invalid();
      const std::string_view first = text::trim(element.substr(0, dash), text::kBlanksAndLineEnds);
      const std::string_view last = text::trim(element.substr(dash + 1), text::kBlanksAndLineEnds);
      if (first.empty()) {
        // Suffix range: the final n bytes.
        std::int64_t n;
        // The sign needs its own test: "--0" would parse as zero and pass n < 0.
        if (last.empty() || last.front() == '-' || !parseNumber(last, n) || n < 0) return invalid();
        // A suffix longer than the file means all of it: "-500" with size 100 gives start 0,
        // length 100.
        if (n > size) n = size;
        // Reached by "-0", and by any suffix of an empty file.
        if (n == 0) {
          beyondEnd = true;
        } else {
          result.ranges.push_back({size - n, n});
        }
      } else {
        std::int64_t s;
        if (!parseNumber(first, s) || s < 0) return invalid();
        // Decided before the end position is looked at, so text after the dash is not checked for
        // such a range.
        if (s >= size) {
          beyondEnd = true;
        } else if (last.empty()) {
          result.ranges.push_back({s, size - s});
        } else {
          std::int64_t e;
          if (!parseNumber(last, e) || e < s) return invalid();
          // With size 1000, "990-2000" is cut to end at 999, which gives length 10.
          if (e >= size) e = size - 1;
          result.ranges.push_back({s, e - s + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Ranges past the end matter only when no other is left: with size 100, "0-9,200-" keeps the
  // first and reports no error.
  if (result.ranges.empty() && beyondEnd) result.error = RangeError::noOverlap;
  return result;
}

// The caller appends the range's data straight after this, and passes `first` as true for the
// opening part alone.
void appendPartHead(std::string& out, bool first, std::string_view boundary, const ByteRange& range,
                    std::string_view type, std::int64_t size) {
  partHeadPieces(first, boundary, RangeText(range, size), type, [&out](std::string_view piece) { out += piece; });
}

void appendMultipartCloser(std::string& out, std::string_view boundary) {
  closerPieces(boundary, [&out](std::string_view piece) { out += piece; });
}

// Adds up heads, range data and one closer without building any text. Returns -1 when the sum does
// not fit in 64 signed bits.
std::int64_t multipartLength(const std::vector<ByteRange>& ranges, std::string_view type, std::int64_t size) {
  static constexpr char kAnyBoundary[kBoundaryLength + 1] = {};
  const std::string_view boundary(kAnyBoundary, kBoundaryLength);
  std::int64_t total = 0;
  closerPieces(boundary, [&total](std::string_view piece) { total += static_cast<std::int64_t>(piece.size()); });
  bool first = true;
  for (const ByteRange& r : ranges) {
    std::int64_t head = 0;
    partHeadPieces(first, boundary, RangeText(r, size), type,
                   [&head](std::string_view piece) { head += static_cast<std::int64_t>(piece.size()); });
    // Ranges may overlap or repeat, so their lengths can add up to far more than the file's size.
    if (__builtin_add_overflow(total, head, &total) || __builtin_add_overflow(total, r.length, &total)) return -1;
    first = false;
  }
  return total;
}

std::string makeBoundary() {
  unsigned char bytes[kBoundaryLength / 2];
  // A non-zero error code converts to true, so this branch runs on failure.
  if (platform::randomBytes(bytes, sizeof bytes)) {
    // The system's source failed, which it should never do; a boundary
    // still has to be unlikely to occur in the file.
    static std::atomic<std::uint64_t> counter{0};
    // The counter gives calls within the same clock tick different seeds, and being atomic it can
    // be shared by threads.
    std::uint64_t x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (++counter * 0x9E3779B97F4A7C15ull);
    // x carries over from one round to the next, so each byte comes from a newly mixed state.
    for (auto& b : bytes) {
      x ^= x >> 33;
      x *= 0xff51afd7ed558ccdull;
      x ^= x >> 29;
      b = static_cast<unsigned char>(x);
    }
  }
  std::string out(kBoundaryLength, '0');
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    // High half first: the byte 0xA7 becomes "a7".
    out[2 * i] = text::hexDigit(bytes[i] >> 4, text::HexCase::lower);
    out[2 * i + 1] = text::hexDigit(bytes[i] & 15u, text::HexCase::lower);
  }
  return out;
}

}  // namespace sitebox::site
