// Byte ranges of RFC 9110 section 14: the Range field and the
// multipart/byteranges framing around the parts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sitebox::site {

// One satisfiable range: 0 <= start < size, 1 <= length <= size - start.
struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;

  // "bytes %d-%d/%d"
  std::string contentRange(std::int64_t size) const;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeError { none, invalid, noOverlap };

// The reply text of a Range error: "invalid range" or
// "invalid range: failed to overlap".
std::string_view rangeErrorText(RangeError error);

struct RangeParse {
  std::vector<ByteRange> ranges;  // in request order, neither sorted nor merged
  RangeError error = RangeError::none;
};

// The first value of the Range field (possibly empty) against a file of `size` bytes.
RangeParse parseRangeField(std::string_view text, std::int64_t size);

// The pieces of a multipart/byteranges body (RFC 2046, no preamble or
// epilogue): each part's opener and header lines, and the closer.
void appendPartHead(std::string& out, bool first, std::string_view boundary, const ByteRange& range,
                    std::string_view type, std::int64_t size);
void appendMultipartCloser(std::string& out, std::string_view boundary);

// Length of the whole multipart body for two or more ranges; the same for
// every boundary of the usual 60 characters. The file is not read. -1 when
// the length does not fit in 64 bits (ranges of a file near 2^63 bytes).
std::int64_t multipartLength(const std::vector<ByteRange>& ranges, std::string_view type, std::int64_t size);

// 60 lower-case hexadecimal digits from the system's cryptographic random source.
std::string makeBoundary();

}  // namespace sitebox::site
