/*
 * Moves bytes between a connection and its peer, trying at once before waiting. The loops in read
 * and write call readNow and writeNow, and suspend in waitReadable or waitWritable when those
 * can't go on; SocketTransport supplies all four over a socket. start must succeed before the
 * first read or write, since it makes the socket non-blocking.
 */
#include "http/transport.h"

#include <array>
#include <asio/error.hpp>
#include <asio/redirect_error.hpp>

#include "platform/socket_send.h"

namespace sitebox::http {

namespace {

using asio::ip::tcp;
// Socket buffers handed to one system call.
constexpr std::size_t kBatch = 16;
// Reads that find bytes at once, in a row, before the others on this thread
// get a turn: a peer that keeps pipelining requests would otherwise keep the
// thread to itself.
constexpr std::uint8_t kReadsPerTurn = 16;

bool wouldBlock(const std::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted;
}

}  // namespace

platform::Awaitable<ReadResult> Transport::read(std::span<char> into) {
  for (;;) {
    const ReadResult r = readNow(into);
    if (r.error != asio::error::would_block) co_return r;
    if (const std::error_code ec = co_await waitReadable()) co_return ReadResult{0, ec};
  }
}

// A part sent only in portions has its view shortened in the caller's array, so that array can't
// be sent again.
platform::Awaitable<std::error_code> Transport::write(std::span<std::string_view> parts, bool more) {
  while (!parts.empty()) {
    // Success may also mean that nothing went: writeNow hides would-block and leaves `parts`
    // non-empty, which leads to the wait below.
    if (std::error_code ec = writeNow(parts, more)) co_return ec;
    if (parts.empty()) break;
    if (std::error_code ec = co_await waitWritable()) co_return ec;
  }
  co_return std::error_code{};
}

SocketTransport::SocketTransport(platform::Socket socket, const tcp::endpoint& peer)
    : socket_(std::move(socket)), peerPort_(peer.port()) {
  // The service listens on an IPv4 address, so every peer has one.
  if (peer.address().is_v4()) peerAddress_ = peer.address().to_v4();
}

std::error_code SocketTransport::start() {
  std::error_code ec;
  socket_.non_blocking(true, ec);
  return ec;
}

ReadResult SocketTransport::readNow(std::span<char> into) {
  ReadResult r;
  // After 16 reads without a wait, the next call leaves the socket alone; read() then goes through
  // waitReadable, which resets the count even if bytes are already there.
  if (readsAtOnce_ >= kReadsPerTurn) {
    r.error = asio::error::would_block;  // the wait lets the others go first
    return r;
  }
  ++readsAtOnce_;
  r.count = socket_.read_some(asio::buffer(into.data(), into.size()), r.error);
  // read() tests for this one code, so an interrupted read left as it is would be returned as a
  // failure.
  if (wouldBlock(r.error)) r.error = asio::error::would_block;
  return r;
}

std::error_code SocketTransport::writeNow(std::span<std::string_view>& parts, bool more) {
  std::array<asio::const_buffer, kBatch> bufs;
  std::size_t n = 0, used = 0;
  for (; used < parts.size() && n < kBatch; ++used)
    if (!parts[used].empty()) bufs[n++] = asio::buffer(parts[used].data(), parts[used].size());
  const int flags = more || used < parts.size() ? platform::moreDataFlag() : 0;
  std::error_code ec;
  std::size_t done = socket_.send(std::span<asio::const_buffer>(bufs.data(), n), flags, ec);
  if (ec && !wouldBlock(ec)) return ec;
  // With parts of 5, 0 and 10 bytes and 8 sent, the first two go and the last keeps 7 bytes.
  while (!parts.empty() && done >= parts.front().size()) {
    done -= parts.front().size();
    parts = parts.subspan(1);
  }
  if (done != 0) parts.front().remove_prefix(done);
  return {};
}

platform::Awaitable<std::error_code> SocketTransport::waitReadable() {
  std::error_code ec;
  co_await socket_.async_wait(tcp::socket::wait_read, asio::redirect_error(platform::useAwaitable, ec));
  readsAtOnce_ = 0;
  co_return ec;
}

platform::Awaitable<std::error_code> SocketTransport::waitWritable() {
  std::error_code ec;
  co_await socket_.async_wait(tcp::socket::wait_write, asio::redirect_error(platform::useAwaitable, ec));
  co_return ec;
}

platform::Awaitable<SendResult> SocketTransport::sendFile(platform::File& file, std::int64_t offset, std::int64_t count) {
  const platform::FileSendResult r = co_await platform::sendFileToSocket(socket_, file, offset, count);
  co_return SendResult{r.sent, r.error, r.fileFailed};
}

std::string SocketTransport::peer() const {
  if (peerAddress_.is_unspecified()) return std::string();
  return peerAddress_.to_string() + ":" + std::to_string(peerPort_);
}

}  // namespace sitebox::http
