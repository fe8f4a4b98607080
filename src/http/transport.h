// The byte stream under a connection: the socket in the service; memory, and
// memory that fails on purpose, in tests. This is the one layer that tries
// the socket at once: readNow and writeNow never wait, and read and write
// are awaited only for what those could not do.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/awaitable.h"
#include "platform/socket.h"

namespace sitebox::platform { class File; }

namespace sitebox::http {

struct ReadResult {
  std::size_t count = 0;
  std::error_code error;  // asio::error::eof, with no bytes, at the end of the stream
};

// How long a lingering close reads what the peer still sends: it stops once
// nothing has arrived for kLingerQuiet, or after kLingerMost or
// kLingerBytes in all, whichever comes first.
inline constexpr std::chrono::milliseconds kLingerQuiet{500};
inline constexpr std::chrono::milliseconds kLingerMost{2000};
inline constexpr std::int64_t kLingerBytes = 1024 * 1024;

struct SendResult {
  std::int64_t sent = 0;
  std::error_code error;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Reads into `into` what has arrived, without waiting: gives
  // asio::error::would_block when nothing has (or when the others on this
  // thread are to have their turn first), and read() is then awaited. Most
  // reads of a busy connection find their bytes here and need no coroutine.
  virtual ReadResult readNow(std::span<char> into) = 0;
  // Waits until bytes have arrived, and reads them into `into`.
  virtual platform::Awaitable<ReadResult> read(std::span<char> into) = 0;
  // Writes what the peer takes at once of `parts` (a system call's worth),
  // without waiting, and drops what went from `parts`: the first part left
  // may have lost its front. write() is then awaited for what is left, if
  // anything. A small reply goes whole here and needs no coroutine.
  virtual std::error_code writeNow(std::span<std::string_view>& parts, bool more) = 0;
  // Writes every part, in order and completely, or fails: what the peer
  // takes at once goes at once, and only the rest is waited for. `more`:
  // further bytes follow at once, so a short segment may be held back.
  virtual platform::Awaitable<std::error_code> write(std::span<const std::string_view> parts, bool more) = 0;
  // Sends `count` bytes of `file` from `offset` straight to the peer.
  // `sent` is short, with no error, when the file ends early.
  virtual platform::Awaitable<SendResult> sendFile(platform::File& file, std::int64_t offset, std::int64_t count) = 0;
  // Ends a connection that may have request bytes unread without destroying
  // the reply (RFC 9112 section 9.6): closing a socket with bytes unread
  // makes the system send a reset, which throws away what of the reply is
  // still queued and makes many clients drop what they already have. So the
  // sending side is shut first (the peer sees the end of the reply), and
  // what still arrives is read and thrown away until the peer ends its
  // stream, or for the limits below at most; then the socket closes.
  virtual platform::Awaitable<void> closeLingering() = 0;
  // The peer's address and port ("127.0.0.1:50000"), empty when unknown.
  virtual std::string peer() const = 0;
};

// The transport of an accepted connection.
class SocketTransport final : public Transport {
 public:
  SocketTransport(platform::Socket socket, const asio::ip::tcp::endpoint& peer);

  // Calls `then` (with an error_code) once the peer has sent bytes, ended
  // the stream or failed. No buffer is given, so an idle connection holds
  // none while it waits.
  template <typename Then>
  void waitReadable(Then&& then) {
    readsAtOnce_ = 0;  // the others get their turn while this waits
    socket_.async_wait(asio::socket_base::wait_read, std::forward<Then>(then));
  }
  platform::Socket::executor_type executor() { return socket_.get_executor(); }

  platform::Awaitable<ReadResult> read(std::span<char> into) override;
  ReadResult readNow(std::span<char> into) override;
  std::error_code writeNow(std::span<std::string_view>& parts, bool more) override;
  platform::Awaitable<std::error_code> write(std::span<const std::string_view> parts, bool more) override;
  platform::Awaitable<SendResult> sendFile(platform::File& file, std::int64_t offset, std::int64_t count) override;
  platform::Awaitable<void> closeLingering() override;
  std::string peer() const override;

 private:
  platform::Socket socket_;
  // Kept as numbers; written out, by hand and cheaply, only for a request.
  std::uint32_t peerAddress_ = 0;
  std::uint16_t peerPort_ = 0;
  bool peerKnown_ = false;
  // Reads done at once in a row; see read().
  std::uint8_t readsAtOnce_ = 0;
};

}  // namespace sitebox::http
