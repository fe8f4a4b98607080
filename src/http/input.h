// A connection's input: a 4096-byte buffer over its transport, and the
// budget of the request head being read. The buffer is taken from the
// thread's pool only while it holds bytes, so an idle connection has none.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

#include "http/transport.h"
#include "platform/buffer_pool.h"

namespace sitebox::http {

class Input {
 public:
  static constexpr std::size_t kSize = 4096;

  explicit Input(Transport& transport) : transport_(transport) {}

  std::string_view buffered() const {
    return std::string_view(begin_ == end_ ? nullptr : buffer_.peek() + begin_, end_ - begin_);
  }
  void consume(std::size_t n);
  // Reads more bytes after those buffered: what has arrived, or else the
  // first bytes to arrive. Gives asio::error::eof at the end of the stream,
  // and also once the head budget is used up: reads then see the end of the
  // stream.
  platform::Awaitable<std::error_code> fill();
  // The same without waiting, for a connection that has been told bytes
  // have come: asio::error::would_block when none has after all.
  std::error_code fillArrived();
  // Gives the buffer back to the pool when it holds nothing: an idle
  // connection keeps none.
  void releaseIfEmpty() {
    if (begin_ == end_) buffer_.release();
  }
  // Drops what is buffered and the buffer with it: the connection reads no
  // further request.
  void release() {
    begin_ = end_ = 0;
    buffer_.release();
  }

  // The peer ended its stream, or it failed: nothing more will come.
  bool streamEnded() const { return static_cast<bool>(ended_); }

  // A request head may take kHeadBudget bytes from the transport, those read
  // ahead and already buffered included: a head that is not whole in them
  // is made of them.
  void startHead();
  void endHead() { budget_ = -1; }
  bool budgetUsedUp() const { return budget_ == 0; }

 private:
  // Where the next read puts its bytes: after those buffered, within the
  // head budget.
  std::span<char> room();
  // What a read came to, for fill().
  std::error_code took(const ReadResult& r);

  Transport& transport_;
  platform::PooledBuffer<kSize> buffer_;
  std::uint16_t begin_ = 0, end_ = 0;
  std::int32_t budget_ = -1;  // -1: unlimited
  std::error_code ended_;     // the end of the stream, or the failure, once seen
};

}  // namespace sitebox::http
