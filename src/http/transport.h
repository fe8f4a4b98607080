// The byte stream under a connection: the socket in the service; memory, and
// memory that fails on purpose, in tests. A transport offers what the socket
// does without waiting (readNow, writeNow) and the waits themselves; read()
// and write() are the one place that tries at once and waits only for what
// could not be done at once.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/awaitable.h"
#include "platform/socket.h"

namespace sitebox::platform { class File; }

namespace sitebox::http {

struct ReadResult {
  std::size_t count = 0;
  // asio::error::eof, with no bytes, at the end of the stream;
  // asio::error::would_block from readNow when nothing has arrived.
  std::error_code error;
};

struct SendResult {
  std::int64_t sent = 0;
  std::error_code error;
  bool fileFailed = false;  // the error is the file's (a read failed), not the peer's
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Reads into `into` what has arrived, without waiting; would_block when
  // nothing has (or when the others on this thread are to have their turn
  // first).
  virtual ReadResult readNow(std::span<char> into) = 0;
  // Writes what the peer takes at once of `parts` (a system call's worth),
  // without waiting, and drops what went from `parts`: the first part left
  // may have lost its front. `more`: further bytes follow at once, so a
  // short segment may be held back.
  virtual std::error_code writeNow(std::span<std::string_view>& parts, bool more) = 0;
  // Wait until bytes have arrived (or the stream has ended or failed), and
  // until the peer can take more bytes.
  virtual platform::Awaitable<std::error_code> waitReadable() = 0;
  virtual platform::Awaitable<std::error_code> waitWritable() = 0;
  // Sends `count` bytes of `file` from `offset` straight to the peer.
  // `sent` is short, with no error, when the file ends early.
  virtual platform::Awaitable<SendResult> sendFile(platform::File& file, std::int64_t offset, std::int64_t count) = 0;
  // The peer's address and port ("127.0.0.1:50000"), for log lines; empty
  // when unknown.
  virtual std::string peer() const = 0;

  // Reads into `into`: what has arrived, or else the first bytes to arrive.
  platform::Awaitable<ReadResult> read(std::span<char> into);
  // Writes every part, in order and completely, or fails.
  platform::Awaitable<std::error_code> write(std::span<std::string_view> parts, bool more);
};

// The transport of an accepted connection. Its socket is non-blocking, so
// that readNow and writeNow never wait.
class SocketTransport final : public Transport {
 public:
  SocketTransport(platform::Socket socket, const asio::ip::tcp::endpoint& peer);

  // Makes the socket non-blocking; a connection whose socket cannot be made
  // so is not served, since a read or write could then hold its thread.
  std::error_code start();
  platform::Socket& socket() { return socket_; }

  ReadResult readNow(std::span<char> into) override;
  std::error_code writeNow(std::span<std::string_view>& parts, bool more) override;
  platform::Awaitable<std::error_code> waitReadable() override;
  platform::Awaitable<std::error_code> waitWritable() override;
  platform::Awaitable<SendResult> sendFile(platform::File& file, std::int64_t offset, std::int64_t count) override;
  std::string peer() const override;
  // Counts as a wait for the fairness of readNow: the idle wait is made
  // outside the transport, on its socket.
  void waited() { readsAtOnce_ = 0; }

 private:
  platform::Socket socket_;
  asio::ip::address_v4 peerAddress_;
  std::uint16_t peerPort_ = 0;
  // Reads done at once in a row; see readNow.
  std::uint8_t readsAtOnce_ = 0;
};

}  // namespace sitebox::http
