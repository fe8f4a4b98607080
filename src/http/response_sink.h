// The handler's side of a reply: header fields, one status, body bytes.
// The HTTP service frames what the handler puts here.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "http/header_map.h"

namespace sitebox::platform { class File; }

namespace sitebox::http {

struct WriteResult {
  std::int64_t count = 0;
  std::error_code error;
};

class ResponseSink {
 public:
  HeaderMap& header();
  // The first call sets the status and freezes the fields; later calls are ignored.
  void writeStatus(int code);
  // Appends body bytes (sets 200 first when no status was set).
  asio::awaitable<WriteResult> write(std::string_view bytes);
  // Sends `count` bytes of `file` starting at `offset`, as a sequence of
  // writes would, but straight from the file to the socket where the framing
  // allows it. A short source ends the copy early.
  asio::awaitable<WriteResult> writeFile(platform::File& file, std::int64_t offset, std::int64_t count);
};

}  // namespace sitebox::http
