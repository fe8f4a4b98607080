// Writes a multipart/byteranges body (RFC 9110 section 14.6) part by part.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "site/byte_ranges.h"
#include "site/site_entry.h"

namespace sitebox::site {

// Where the body goes. `copy` sends `count` bytes of the entry's file from
// `offset`; a source that ends early is a failure.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual asio::awaitable<std::error_code> write(std::string_view bytes) = 0;
  virtual asio::awaitable<std::error_code> copy(SiteEntry& entry, std::int64_t offset, std::int64_t count) = 0;
  // What write and copy give when they are settled at once, with no
  // coroutine; nothing when they are to be awaited. Here: never at once.
  virtual std::optional<std::error_code> writeNow(std::string_view bytes) {
    (void)bytes;
    return std::nullopt;
  }
  virtual std::optional<std::error_code> copyNow(SiteEntry& entry, std::int64_t offset, std::int64_t count) {
    (void)entry, (void)offset, (void)count;
    return std::nullopt;
  }
};

// Each part's opener and header lines go in one write, then the range's
// bytes; the closer after the last part. Stops at the first failure and
// returns it; nothing more is written then.
asio::awaitable<std::error_code> writeMultipartBody(const std::vector<ByteRange>& ranges, std::string_view type,
                                                    std::int64_t size, std::string_view boundary,
                                                    SiteEntry& content, ByteSink& sink);

}  // namespace sitebox::site
