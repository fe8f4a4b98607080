// The byte streams under a connection, kept behind small interfaces so the
// framing can be tested over memory and over streams that fail on purpose.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

namespace sitebox::platform { class File; }

namespace sitebox::http {

struct SendResult {
  std::int64_t sent = 0;
  std::error_code error;
};

// Where a reply goes.
class Transport {
 public:
  virtual ~Transport() = default;
  // Writes every part, in order and completely, or fails. `more`: further
  // bytes follow at once, so a short segment may be held back (MSG_MORE).
  virtual asio::awaitable<std::error_code> write(std::span<const std::string_view> parts, bool more) = 0;
  // Writes what the peer takes of the parts at once, without waiting: true
  // when that was all of them, or when writing failed (`error`); else false,
  // with `sent` bytes written and the rest left for write(). Most replies
  // go out this way with no coroutine started. Here: nothing at once.
  virtual bool writeNow(std::span<const std::string_view> parts, bool more, std::size_t& sent,
                        std::error_code& error) {
    (void)parts, (void)more, (void)error;
    sent = 0;
    return false;
  }
  // Sends `count` bytes of `file` from `offset` straight to the peer.
  // `sent` is short, with no error, when the file ends early.
  virtual asio::awaitable<SendResult> sendFile(platform::File& file, std::int64_t offset, std::int64_t count) = 0;
};

// Drops the first `sent` bytes from `parts` (which hold at least that many);
// gives how many parts are left, now at the front.
std::size_t dropSent(std::string_view* parts, std::size_t n, std::size_t sent);

// Where a request body comes from: the connection's input buffer over the socket.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::string_view buffered() = 0;
  virtual void consume(std::size_t n) = 0;
  // Waits for more bytes after those buffered; `eof` at the end of the stream.
  virtual asio::awaitable<std::error_code> fill(bool& eof) = 0;
};

}  // namespace sitebox::http
