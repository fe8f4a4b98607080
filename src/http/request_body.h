// The body of one request, decoded from the connection's input: nothing, a
// declared length, or the chunked coding (RFC 9112 section 7.1). Only the
// service reads it: to answer OPTIONS *, and to drain what a reply left
// unread so that the connection can take the next request.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "http/input.h"
#include "http/request_reader.h"

namespace sitebox::http {

class RequestBody {
 public:
  RequestBody(BodyKind kind, std::int64_t length, Input& input)
      : kind_(kind), remaining_(kind == BodyKind::length ? length : 0), input_(input), atEnd_(kind == BodyKind::none) {}

  // Reads and throws away up to `limit` bytes of the body as it came, the
  // chunked coding's sizes, extensions and trailer fields included: a body
  // that is all framing is bounded as one that is all data. Gives the count.
  // `error` tells a malformed chunked coding, or a stream that ended or failed.
  platform::Awaitable<std::int64_t> discard(std::int64_t limit, std::error_code& error);

  BodyKind kind() const { return kind_; }
  bool atEnd() const { return atEnd_; }
  // Declared bytes not read yet (0 for a chunked body).
  std::int64_t remaining() const { return remaining_; }

 private:
  enum class Chunk { size, sizeDigitsDone, extension, sizeLf, data, dataCr, dataLf, trailerStart, trailerLine, done };
  // Decodes at most `limit` bytes of what is buffered and consumes them;
  // gives their count.
  std::size_t decodeChunked(std::size_t limit, std::error_code& error);

  BodyKind kind_;
  std::int64_t remaining_;
  Input& input_;
  bool atEnd_;
  Chunk chunk_ = Chunk::size;
  std::uint64_t chunkLeft_ = 0;
  int sizeDigits_ = 0;
};

}  // namespace sitebox::http
