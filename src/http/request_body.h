// The body of one request, decoded from the connection's byte source:
// nothing, a declared length, or the chunked coding (RFC 9112 section 7.1).
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "http/request_reader.h"
#include "http/transport.h"

namespace sitebox::http {

class ResponseSink;

class RequestBody {
 public:
  RequestBody() = default;
  RequestBody(BodyKind kind, std::int64_t length, ByteSource* source)
      : kind_(kind), remaining_(kind == BodyKind::length ? length : 0), source_(source), atEnd_(kind == BodyKind::none) {}

  // Reads up to `n` body bytes into `dst` (nullptr: throw them away).
  // Returns the count; `end` is set once the body has ended.
  asio::awaitable<std::size_t> read(char* dst, std::size_t n, bool& end, std::error_code& error);
  // Reads and throws away up to `limit` bytes; returns the count.
  asio::awaitable<std::int64_t> discard(std::int64_t limit, bool& end, std::error_code& error);

  BodyKind kind() const { return kind_; }
  bool atEnd() const { return atEnd_; }
  bool closed() const { return closed_; }
  void close() { closed_ = true; }
  // Declared bytes not read yet (0 for a chunked body).
  std::int64_t remaining() const { return remaining_; }

  // Expect: 100-continue (RFC 9110 section 10.1.1): the first read sends the
  // interim reply through `sink`, unless a final status is already set.
  void expectContinue(ResponseSink* sink) { continueSink_ = sink; }
  bool isContinueWrapper() const { return continueSink_ != nullptr; }
  bool everRead() const { return everRead_; }

 private:
  enum class Chunk { size, sizeDigitsDone, extension, data, dataCr, dataLf, trailerStart, trailerLine, done };
  // Decodes what is buffered; returns bytes of body data copied.
  std::size_t decodeChunked(char* dst, std::size_t n, std::error_code& error);

  BodyKind kind_ = BodyKind::none;
  std::int64_t remaining_ = 0;
  ByteSource* source_ = nullptr;
  bool atEnd_ = true;
  bool closed_ = false;
  bool everRead_ = false;
  ResponseSink* continueSink_ = nullptr;
  Chunk chunk_ = Chunk::size;
  std::uint64_t chunkLeft_ = 0;
  int sizeDigits_ = 0;
};

}  // namespace sitebox::http
