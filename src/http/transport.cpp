#include "http/transport.h"

#include <algorithm>
#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <charconv>
#include <chrono>
#include <variant>

#include "platform/buffer_pool.h"
#include "platform/socket_send.h"

namespace sitebox::http {

namespace {

using asio::ip::tcp;
constexpr auto kUse = platform::useAwaitable;
// Socket buffers handed to one system call.
constexpr std::size_t kBatch = 16;
// Reads that find bytes at once, in a row, before the others on this thread
// get a turn: a peer that keeps pipelining requests would otherwise keep the
// thread to itself.
constexpr std::uint8_t kReadsPerTurn = 16;
// The room a lingering close reads into.
constexpr std::size_t kLingerRead = 4096;

bool wouldBlock(const std::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted;
}

}  // namespace

SocketTransport::SocketTransport(platform::Socket socket, const tcp::endpoint& peer) : socket_(std::move(socket)) {
  std::error_code ec;
  // Reads and writes are tried at once first, and waited for only when the
  // socket cannot take them.
  socket_.non_blocking(true, ec);
  // The service listens on an IPv4 address, so every peer has one.
  if (peer.address().is_v4()) {
    peerAddress_ = peer.address().to_v4().to_uint();
    peerPort_ = peer.port();
    peerKnown_ = true;
  }
}

ReadResult SocketTransport::readNow(std::span<char> into) {
  ReadResult r;
  if (readsAtOnce_ >= kReadsPerTurn) {
    r.error = asio::error::would_block;  // read() lets the others go first
    return r;
  }
  ++readsAtOnce_;
  r.count = socket_.read_some(asio::buffer(into.data(), into.size()), r.error);
  if (wouldBlock(r.error)) r.error = asio::error::would_block;
  return r;
}

platform::Awaitable<ReadResult> SocketTransport::read(std::span<char> into) {
  ReadResult r;
  if (readsAtOnce_ >= kReadsPerTurn) co_await asio::post(socket_.get_executor(), kUse);
  readsAtOnce_ = 0;
  r.count = co_await socket_.async_read_some(asio::buffer(into.data(), into.size()), asio::redirect_error(kUse, r.error));
  co_return r;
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
  while (!parts.empty() && done >= parts.front().size()) {
    done -= parts.front().size();
    parts = parts.subspan(1);
  }
  if (done != 0) parts.front().remove_prefix(done);
  return {};
}

platform::Awaitable<std::error_code> SocketTransport::write(std::span<const std::string_view> parts, bool more) {
  while (!parts.empty()) {
    // A batch of buffers a system call; the parts past it go in the next.
    std::array<asio::const_buffer, kBatch> bufs;
    std::size_t n = 0;
    while (n < kBatch && !parts.empty()) {
      if (!parts.front().empty()) bufs[n++] = asio::buffer(parts.front().data(), parts.front().size());
      parts = parts.subspan(1);
    }
    const int flags = more || !parts.empty() ? platform::moreDataFlag() : 0;
    std::span<asio::const_buffer> rest(bufs.data(), n);
    auto advance = [&rest](std::size_t done) {
      while (!rest.empty() && done >= rest.front().size()) {
        done -= rest.front().size();
        rest = rest.subspan(1);
      }
      if (!rest.empty()) rest.front() += done;
    };
    std::error_code ec;
    // At once: a small reply fits the socket's send buffer.
    advance(socket_.send(rest, flags, ec));
    if (ec && !wouldBlock(ec)) co_return ec;
    while (!rest.empty()) {
      const std::size_t took = co_await socket_.async_send(rest, flags, asio::redirect_error(kUse, ec));
      if (ec) co_return ec;
      advance(took);
    }
  }
  co_return std::error_code{};
}

platform::Awaitable<SendResult> SocketTransport::sendFile(platform::File& file, std::int64_t offset, std::int64_t count) {
  const platform::FileSendResult r = co_await platform::sendFileToSocket(socket_, file, offset, count);
  co_return SendResult{r.sent, r.error};
}

platform::Awaitable<void> SocketTransport::closeLingering() {
  using namespace asio::experimental::awaitable_operators;
  using Clock = std::chrono::steady_clock;
  std::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  if (!ec) {
    platform::PooledBuffer<kLingerRead> room;
    const Clock::time_point until = Clock::now() + kLingerMost;
    asio::steady_timer quiet(socket_.get_executor());
    std::int64_t thrownAway = 0;
    // Each read races a timer; whichever ends first cancels the other.
    while (thrownAway < kLingerBytes) {
      const Clock::time_point now = Clock::now();
      if (now >= until) break;
      quiet.expires_after(std::min<Clock::duration>(kLingerQuiet, until - now));
      const auto first = co_await (
          socket_.async_read_some(asio::buffer(room.data(), room.size), asio::experimental::as_tuple(kUse)) ||
          quiet.async_wait(asio::experimental::as_tuple(kUse)));
      if (first.index() != 0) break;  // nothing came for a while, or the time is up
      const auto [readError, count] = std::get<0>(first);
      if (readError) break;  // the peer ended its stream, or the connection failed
      thrownAway += static_cast<std::int64_t>(count);
    }
  }
  socket_.close(ec);
}

std::string SocketTransport::peer() const {
  if (!peerKnown_) return std::string();
  char text[24];  // "255.255.255.255:65535"
  char* p = text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    p = std::to_chars(p, p + 3, (peerAddress_ >> shift) & 0xff).ptr;
    *p++ = shift != 0 ? '.' : ':';
  }
  p = std::to_chars(p, p + 5, peerPort_).ptr;
  return std::string(text, static_cast<std::size_t>(p - text));
}

}  // namespace sitebox::http
