/*
 * Reads past a request body without keeping its bytes, so that the input ends up at whatever
 * follows it. discard fills the input when it is empty, then either counts down a declared length
 * or hands the buffered bytes to decodeChunked. That decoder is a state machine whose state lives
 * in members, so the coding may be split at any byte across fills or calls. Both ways set atEnd_
 * at the end of the body, which stops the loop.
 */
#include "http/request_body.h"

#include <algorithm>
#include <asio/error.hpp>

#include "http/http_errors.h"
#include "text/hex.h"

namespace sitebox::http {

std::size_t RequestBody::decodeChunked(std::size_t limit, std::error_code& error) {
  const std::string_view in = input_.buffered();
  const std::size_t end = std::min(in.size(), limit);
  std::size_t used = 0;
  auto bad = [&] {
    input_.consume(used);
    error = HttpError::badChunkedBody;
    return used;
  };
  while (used < end && chunk_ != Chunk::done) {
    const char c = in[used];
    switch (chunk_) {
      case Chunk::size: {
        const int d = text::hexDigitValue(c);
        if (d >= 0) {
          // More than 15 hex digits cannot be a size we could ever receive.
          if (++sizeDigits_ > 15) return bad();
          // Size "1a" gives 1, then 1 * 16 + 10 = 26. Fifteen digits fill 60 bits, so the 64-bit
          // count cannot overflow.
          chunkLeft_ = chunkLeft_ * 16 + static_cast<unsigned>(d);
          ++used;
          break;
        }
        if (sizeDigits_ == 0) return bad();
        // The byte is not consumed here: the next state looks at it again.
        chunk_ = Chunk::sizeDigitsDone;
        break;
      }
      case Chunk::sizeDigitsDone:
        if (c == ';' || c == ' ' || c == '\t') {
          chunk_ = Chunk::extension;
          ++used;
        } else if (c == '\r' || c == '\n') {
          chunk_ = Chunk::extension;
        } else {
          return bad();
        }
        break;
      case Chunk::extension:
        ++used;
        if (c == '\r') {
          chunk_ = Chunk::sizeLf;
        } else if (c == '\n') {
          // The digit count must restart for the next chunk's size; chunkLeft_ is already back at
          // 0 by then.
          sizeDigits_ = 0;
          chunk_ = chunkLeft_ == 0 ? Chunk::trailerStart : Chunk::data;
        } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
          return bad();
        }
        break;
      case Chunk::sizeLf:
        // A CR in the size line ends it, and only a LF may follow: a bare
        // CR is how a second request would hide in the body.
        ++used;
        if (c != '\n') return bad();
        sizeDigits_ = 0;
        chunk_ = chunkLeft_ == 0 ? Chunk::trailerStart : Chunk::data;
        break;
      case Chunk::data: {
        // A chunk larger than what is at hand is taken in parts: with chunkLeft_ 26 and 10 bytes
        // left before `end`, 16 wait for the next call.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(chunkLeft_, end - used));
        used += take;
        chunkLeft_ -= take;
        if (chunkLeft_ == 0) chunk_ = Chunk::dataCr;
        break;
      }
      case Chunk::dataCr:
        ++used;
        if (c == '\r') {
          chunk_ = Chunk::dataLf;
        } else if (c == '\n') {
          chunk_ = Chunk::size;
        } else {
          return bad();
        }
        break;
      case Chunk::dataLf:
        ++used;
        if (c != '\n') return bad();
        chunk_ = Chunk::size;
        break;
      case Chunk::trailerStart:
        ++used;
        // A CR leaves the state as it is, so both CRLF and a bare LF make the empty line that ends
        // the body.
        if (c == '\n') {
          chunk_ = Chunk::done;
        } else if (c != '\r') {
          chunk_ = Chunk::trailerLine;  // trailer fields are read and ignored
        }
        break;
      case Chunk::trailerLine:
        ++used;
        if (c == '\n') chunk_ = Chunk::trailerStart;
        break;
      case Chunk::done:
        break;
    }
  }
  input_.consume(used);
  if (chunk_ == Chunk::done) atEnd_ = true;
  return used;
}

platform::Awaitable<std::int64_t> RequestBody::discard(std::int64_t limit, std::error_code& error) {
  error.clear();
  std::int64_t total = 0;
  while (!atEnd_ && total < limit) {
    if (input_.buffered().empty()) {
      if (const std::error_code ec = co_await input_.fill()) {
        error = ec == asio::error::eof ? std::error_code(HttpError::unexpectedEof) : ec;
        break;
      }
    }
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(limit - total, static_cast<std::int64_t>(input_.buffered().size())));
    std::size_t got;
    if (kind_ == BodyKind::length) {
      // Stops at the declared length: bytes buffered beyond it are not part of this body.
      got = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(want)));
      input_.consume(got);
      remaining_ -= static_cast<std::int64_t>(got);
      if (remaining_ == 0) atEnd_ = true;
    } else {
      got = decodeChunked(want, error);
    }
    // Added before the error check, since the bytes read up to a malformed one were consumed too.
    total += static_cast<std::int64_t>(got);
    if (error) break;
  }
  co_return total;
}

}  // namespace sitebox::http
