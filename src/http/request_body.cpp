#include "http/request_body.h"

#include <algorithm>
#include <cstring>

#include "http/http_errors.h"
#include "http/response_sink.h"

namespace sitebox::http {

namespace {
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::size_t RequestBody::decodeChunked(char* dst, std::size_t n, std::error_code& error) {
  std::string_view in = source_->buffered();
  std::size_t used = 0, out = 0;
  while (used < in.size() && out < n && chunk_ != Chunk::done) {
    const char c = in[used];
    switch (chunk_) {
      case Chunk::size: {
        const int d = hexDigit(c);
        if (d >= 0) {
          // More than 15 hex digits cannot be a size we could ever receive.
          if (++sizeDigits_ > 15) return error = HttpError::badChunkedBody, 0;
          chunkLeft_ = chunkLeft_ * 16 + static_cast<unsigned>(d);
          ++used;
          break;
        }
        if (sizeDigits_ == 0) return error = HttpError::badChunkedBody, 0;
        chunk_ = Chunk::sizeDigitsDone;
        break;
      }
      case Chunk::sizeDigitsDone:
        if (c == ';' || c == ' ' || c == '\t') {
          chunk_ = Chunk::extension;
        } else if (c == '\r' || c == '\n') {
          chunk_ = Chunk::extension;
          break;
        } else {
          return error = HttpError::badChunkedBody, 0;
        }
        ++used;
        break;
      case Chunk::extension:
        ++used;
        if (c == '\n') {
          sizeDigits_ = 0;
          chunk_ = chunkLeft_ == 0 ? Chunk::trailerStart : Chunk::data;
        } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r') {
          return error = HttpError::badChunkedBody, 0;
        }
        break;
      case Chunk::data: {
        const std::size_t take = static_cast<std::size_t>(
            std::min<std::uint64_t>({chunkLeft_, in.size() - used, n - out}));
        if (dst) std::memcpy(dst + out, in.data() + used, take);
        used += take;
        out += take;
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
          return error = HttpError::badChunkedBody, 0;
        }
        break;
      case Chunk::dataLf:
        ++used;
        if (c != '\n') return error = HttpError::badChunkedBody, 0;
        chunk_ = Chunk::size;
        break;
      case Chunk::trailerStart:
        ++used;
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
  source_->consume(used);
  if (chunk_ == Chunk::done) atEnd_ = true;
  return out;
}

asio::awaitable<std::size_t> RequestBody::read(char* dst, std::size_t n, bool& end, std::error_code& error) {
  end = false;
  error.clear();
  if (continueSink_ != nullptr && !everRead_) {
    everRead_ = true;
    co_await continueSink_->sendContinue();
  }
  everRead_ = true;
  while (!atEnd_ && n > 0) {
    std::string_view in = source_->buffered();
    if (!in.empty()) {
      std::size_t got;
      if (kind_ == BodyKind::length) {
        got = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(std::min(n, in.size()))));
        if (dst) std::memcpy(dst, in.data(), got);
        source_->consume(got);
        remaining_ -= static_cast<std::int64_t>(got);
        if (remaining_ == 0) atEnd_ = true;
      } else {
        got = decodeChunked(dst, n, error);
        if (error) co_return 0;
      }
      if (got > 0) {
        end = atEnd_;
        co_return got;
      }
      if (atEnd_) break;
      if (!source_->buffered().empty()) continue;
    }
    bool eof = false;
    error = co_await source_->fill(eof);
    if (error) co_return 0;
    if (eof) {
      error = HttpError::unexpectedEof;
      co_return 0;
    }
  }
  end = atEnd_;
  co_return 0;
}

asio::awaitable<std::int64_t> RequestBody::discard(std::int64_t limit, bool& end, std::error_code& error) {
  std::int64_t total = 0;
  end = atEnd_;
  while (total < limit && !atEnd_) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(limit - total, 1 << 20));
    const std::size_t got = co_await read(nullptr, want, end, error);
    if (error) break;
    total += static_cast<std::int64_t>(got);
  }
  end = atEnd_;
  co_return total;
}

}  // namespace sitebox::http
