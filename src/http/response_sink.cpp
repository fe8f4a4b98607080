/*
 * Buffers what a handler writes, decides once how the reply is framed, and sends head and body
 * through the transport. writeStatus puts the handler's fields into force; body bytes then gather
 * in a small buffer until it overflows or the handler returns. The first block to leave goes
 * through settleHead, a drain of the request body where one is due, and writeHead, which fixes
 * dropBody_ and chunked_ for the blocks that follow. Once the handler is done, completeNow tries
 * to finish without waiting and complete does whatever it could not. A failed write is remembered
 * and refuses later ones, and reusable weighs the flags gathered on the way.
 */
#include "http/response_sink.h"

#include <algorithm>
#include <cstring>

#include "http/request_body.h"
#include "http/request_info.h"
#include "http/response_head.h"
#include "http/transport.h"
#include "platform/buffer_pool.h"
#include "platform/files.h"

namespace sitebox::http {

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";
// While the head is not out, a bulk copy first sends this much through the
// body buffer, as a sequence of writes would.
constexpr std::int64_t kSniffLength = 512;
constexpr std::size_t kCopyChunk = 16 * 1024;

// Eighteen digits at most, so v stays below 10^18 and cannot overflow an int64. Signs, blanks and
// an empty text are refused, and `out` is then left untouched.
bool parseDecimal(std::string_view s, std::int64_t& out) {
  if (s.empty() || s.size() > 18) return false;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Reads up to `n` bytes of `file` at its position; short only at the end or on an error.
std::error_code readFull(platform::File& file, char* dst, std::size_t n, std::size_t& got) {
  // A read may give fewer bytes than asked for, so it is repeated until `n` are there; a read of 0
  // bytes with no error counts as the end of the file.
  got = 0;
  while (got < n) {
    std::size_t k = 0;
    if (auto ec = file.read(dst + got, n - got, k)) return ec;
    if (k == 0) break;
    got += k;
  }
  return {};
}

}  // namespace

ResponseSink::ResponseSink(const RequestInfo& request, Transport& transport, RequestBody& body)
    : request_(request), transport_(transport), body_(body) {}

// Hands the head's string to the pool that writeHead takes from. Parts given to the transport may
// view head_, so the sink has to outlive its writes.
ResponseSink::~ResponseSink() { platform::SpareStrings::give(head_); }

bool ResponseSink::isHead() const { return request_.method == "HEAD"; }

void ResponseSink::writeStatus(int code) {
  if (status_ != 0) return;
  status_ = code;
  // The fields in force are now separate from header_: if the handler calls header() again it gets
  // a copy, and changes to that no longer reach the reply.
  fields_ = std::move(header_);
  header_ = HeaderMap();
  fieldsMoved_ = true;
  std::int64_t n;
  // A Content-Length that does not parse leaves declaredLength_ at -1, as if no length were
  // declared, though the field itself is still in fields_.
  if (const auto cl = fields_.lookup("Content-Length"); cl && parseDecimal(*cl, n)) declaredLength_ = n;
}

asio::awaitable<void> ResponseSink::sendContinue() {
  // An interim reply after the final status would land inside or behind the real response, so it
  // is skipped.
  if (status_ != 0 || writeFailed_) co_return;
  const std::string_view part[] = {kContinue};
  if (auto ec = co_await transport_.write(part, false)) {
    writeFailed_ = true;
    writeError_ = ec;
  }
}

// Run this once for each write, because it adds to bytesWritten_.
std::optional<WriteResult> ResponseSink::refuseWrite(std::size_t size) {
  if (!statusAllowsBody(status_)) return WriteResult{0, HttpError::bodyNotAllowed};
  // Counted before the length check, so a refused write leaves its mark: with 100 declared and 60
  // written, a refused 50 makes the count 110, and reusable() sees the mismatch.
  bytesWritten_ += static_cast<std::int64_t>(size);
  if (declaredLength_ != -1 && bytesWritten_ > declaredLength_) return WriteResult{0, HttpError::contentLengthExceeded};
  if (writeFailed_) return WriteResult{0, writeError_};
  return std::nullopt;
}

std::optional<WriteResult> ResponseSink::writeNow(std::string_view bytes) {
  if (status_ == 0) writeStatus(200);
  if (bytes.empty()) return WriteResult{};
  // This test stands before refuseWrite because write() calls refuseWrite itself when it gets
  // nothing here, and the bytes must not be counted twice. With 2000 bytes buffered, 48 more fit
  // and 49 do not.
  if (bytes.size() > kBodyBufferSize - buffered_) return std::nullopt;  // some bytes must be passed on
  if (const std::optional<WriteResult> refused = refuseWrite(bytes.size())) return refused;
  std::memcpy(bodyBuffer_.data() + buffered_, bytes.data(), bytes.size());
  buffered_ += bytes.size();
  return WriteResult{static_cast<std::int64_t>(bytes.size()), {}};
}

asio::awaitable<WriteResult> ResponseSink::write(std::string_view bytes) {
  if (const std::optional<WriteResult> settled = writeNow(bytes)) co_return *settled;
  if (const std::optional<WriteResult> refused = refuseWrite(bytes.size())) co_return *refused;
  std::int64_t accepted = 0;
  // The 2048-byte buffer: a write that does not fit fills it and passes it
  // on; one that meets an empty buffer is passed on whole.
  while (bytes.size() > kBodyBufferSize - buffered_) {
    // With 2000 bytes buffered, a write of 3000 first tops up the buffer with 48 and sends 2048;
    // the other 2952 then meet an empty buffer and go out from the caller's memory without a copy.
    // A write of 1000 would instead leave 952 buffered.
    if (buffered_ == 0) {
      if (auto ec = co_await passOn(bytes, false)) co_return WriteResult{accepted, ec};
      co_return WriteResult{accepted + static_cast<std::int64_t>(bytes.size()), {}};
    }
    const std::size_t n = kBodyBufferSize - buffered_;
    std::memcpy(bodyBuffer_.data() + buffered_, bytes.data(), n);
    buffered_ += n;
    bytes.remove_prefix(n);
    accepted += static_cast<std::int64_t>(n);
    // Only the count is reset; the bytes stay in place for the view passed on in the next step.
    buffered_ = 0;
    if (auto ec = co_await passOn(std::string_view(bodyBuffer_.data(), kBodyBufferSize), false))
      co_return WriteResult{accepted, ec};
  }
  if (!bytes.empty()) {
    std::memcpy(bodyBuffer_.data() + buffered_, bytes.data(), bytes.size());
    buffered_ += bytes.size();
    accepted += static_cast<std::int64_t>(bytes.size());
  }
  co_return WriteResult{accepted, {}};
}

asio::awaitable<std::error_code> ResponseSink::passOn(std::string_view block, bool more, bool last) {
  // Five is the most one call can need: head, size line, data, CR LF and last chunk.
  std::string_view parts[5];
  std::size_t n = 0;
  if (!headEmitted_) {
    // The order matters: settleHead tells whether to drain, the drain may still decide that the
    // connection closes, and writeHead has to put that decision into the Connection field.
    if (settleHead(block)) co_await drainRequestBody();
    writeHead();
    parts[n++] = head_;
  }
  n = frameBlock(block, last, parts, n);
  // This happens when the head is already out and the block is empty or dropped, with no last
  // chunk due.
  if (n == 0) co_return std::error_code{};
  if (writeFailed_) co_return writeError_;
  if (!sendNow(parts, n, more)) {
    if (auto ec = co_await transport_.write(std::span<const std::string_view>(parts, n), more)) writeFailedWith(ec);
  }
  co_return writeFailed_ ? writeError_ : std::error_code{};
}

bool ResponseSink::sendNow(std::string_view* parts, std::size_t& n, bool more) {
  std::size_t sent = 0;
  std::error_code ec;
  if (transport_.writeNow(std::span<const std::string_view>(parts, n), more, sent, ec)) {
    if (ec) writeFailedWith(ec);
    return true;
  }
  // What the socket took must not be sent again, so the caller's parts are cut down to the rest
  // before it waits.
  n = dropSent(parts, n, sent);
  return false;
}

std::size_t ResponseSink::frameBlock(std::string_view block, bool last, std::string_view* parts, std::size_t n) {
  // An empty block is skipped because a chunk of size 0 would end the body.
  if (!dropBody_ && !block.empty()) {
    if (chunked_) {
      // RFC 9112 section 7.1: size in hexadecimal, CR LF, data, CR LF.
      static constexpr char kHex[] = "0123456789abcdef";
      // The size line is built backwards from the end of the array: 2048 bytes give "800" and CR
      // LF. It lives in a member because `parts` keeps a view of it after this returns, possibly
      // until complete() sends the rest.
      char* e = chunkSize_ + sizeof chunkSize_;
      char* p = e;
      *--p = '\n';
      *--p = '\r';
      for (std::size_t v = block.size(); v != 0; v >>= 4) *--p = kHex[v & 15];
      parts[n++] = std::string_view(p, static_cast<std::size_t>(e - p));
      parts[n++] = block;
      parts[n++] = "\r\n";
    } else {
      parts[n++] = block;
    }
  }
  if (last && chunked_) parts[n++] = kLastChunk;
  return n;
}

// Drops the first `sent` bytes from the parts and moves the others to the front. For parts of 100,
// 5 and 2048 bytes with 110 sent, the first two go, the third loses 5 bytes, and the result is 1.
std::size_t dropSent(std::string_view* parts, std::size_t n, std::size_t sent) {
  std::size_t first = 0;
  while (first < n && sent >= parts[first].size()) sent -= parts[first++].size();
  if (first < n) parts[first].remove_prefix(sent);
  std::copy(parts + first, parts + n, parts);
  return n - first;
}

bool ResponseSink::settleHead(std::string_view first) {
  headEmitted_ = true;
  HeaderMap& f = fields_;
  const bool head = isHead();
  const bool bodyAllowed = statusAllowsBody(status_);
  // The handler has returned and no head is out, so `first` is the whole body and its size can be
  // declared. For HEAD with nothing written the real length is unknown, so no length is claimed.
  if (handlerReturned_ && bodyAllowed && !f.has("Content-Length") && (!head || !first.empty())) {
    declaredLength_ = static_cast<std::int64_t>(first.size());
    extraLength_ = std::to_string(first.size());
  }
  const bool v10 = request_.protoMajor == 1 && request_.protoMinor == 0;
  const std::string_view reqConnection = request_.header.get("Connection");
  const bool asksKeepAlive = v10 && hasToken(reqConnection, "keep-alive");
  const bool hasLength = declaredLength_ != -1;
  // A connection that must close (ambiguous framing) never promises keep-alive.
  const auto connection = f.lookup("Connection");
  // An HTTP/1.0 peer can keep the connection only if it can tell where the reply ends without a
  // close: by a known length, or because there is no body. Otherwise the next branch closes it.
  if (asksKeepAlive && !forceClose_ && (head || hasLength || !bodyAllowed)) {
    if (!connection) extraConnection_ = "keep-alive";
  } else if (!request_.atLeast(1, 1) || request_.closeRequested || hasToken(reqConnection, "close")) {
    closeWhenDone_ = true;
  }
  if (connection == "close") closeWhenDone_ = true;
  if (body_.isContinueWrapper() && !body_.atEnd()) closeWhenDone_ = true;
  if (forceClose_) closeWhenDone_ = true;
  // No drain when the connection closes anyway, since no next request has to be found behind this
  // body.
  return request_.contentLength != 0 && !closeWhenDone_;
}

void ResponseSink::writeHead() {
  HeaderMap& f = fields_;
  const bool head = isHead();
  const bool bodyAllowed = statusAllowsBody(status_);
  // The handler's copy is made only when a field in force is really removed.
  auto drop = [this, &f](std::string_view name) {
    // Restoring first gives the handler its copy before the field disappears from the one being
    // sent.
    if (!f.has(name)) return;
    restoreHandlerFields();
    f.del(name);
  };
  if (status_ == 304) {
    drop("Content-Type");
    drop("Content-Length");
    drop("Transfer-Encoding");
    extraLength_.clear();
  } else if (!bodyAllowed) {
    drop("Content-Length");
    drop("Transfer-Encoding");
    extraLength_.clear();
  }
  const bool hasDate = f.has("Date");
  dropBody_ = head || !bodyAllowed;
  // Picks how the peer finds the end of the body, in order: no body at all, the declared length,
  // chunks for HTTP/1.1 and up, or the close of the connection.
  if (dropBody_) {
  } else if (declaredLength_ != -1) {
  } else if (request_.atLeast(1, 1)) {
    chunked_ = true;
    extraChunked_ = true;
  } else {
    closeWhenDone_ = true;  // HTTP/1.0: the body ends when the connection closes
  }
  // A Content-Length can still be here if its value did not parse; it must not go out beside the
  // chunked framing.
  if (chunked_) {
    drop("Content-Length");
    extraLength_.clear();
  }
  // A handler's Connection value without "close" gives way. HTTP/1.0 needs no field in its place,
  // as closing is its default.
  if (closeWhenDone_ && !hasToken(f.get("Connection"), "close")) {
    drop("Connection");
    if (request_.atLeast(1, 1)) extraConnection_ = "close";
  }
  ExtraFields extra;
  if (!hasDate) extra.date = currentHttpDate();
  extra.contentLength = extraLength_;
  extra.connection = extraConnection_;
  if (extraChunked_) extra.transferEncoding = "chunked";
  if (head_.capacity() < 512) head_ = platform::SpareStrings::take();
  head_.clear();
  head_.reserve(512);
  serializeHead(head_, request_.atLeast(1, 1), status_, f, extra);
}

asio::awaitable<void> ResponseSink::drainRequestBody() {
  if (body_.isContinueWrapper()) co_return;
  // A closed body that was not read to its end leaves bytes on the connection that would be taken
  // for the next request.
  if (body_.closed()) {
    if (!body_.atEnd()) closeWhenDone_ = true;
    co_return;
  }
  bool tooBig = false;
  if (body_.kind() == BodyKind::length && body_.remaining() >= kDrainLimit) {
    tooBig = true;
  } else {
    bool end = false;
    std::error_code ec;
    // One byte more than the limit is asked for, so a count of 262145 shows that the body goes
    // past it.
    const std::int64_t n = co_await body_.discard(kDrainLimit + 1, end, ec);
    if (ec) {
      closeWhenDone_ = true;
      bodyReadFailed_ = true;
    } else if (end) {
      body_.close();
    } else if (n > kDrainLimit) {
      tooBig = true;
    }
  }
  if (tooBig) {
    closeWhenDone_ = true;
    bodyLimitHit_ = true;
    // The head is not written yet, so the close can still be announced; the handler's own
    // Connection field makes way for it.
    restoreHandlerFields();
    fields_.del("Connection");
    extraConnection_ = "close";
  }
}

asio::awaitable<void> ResponseSink::complete() {
  // completeNow has already taken the last block and framed it. Going through passOn again would
  // send a second last chunk on a chunked reply.
  if (restCount_ != 0) {
    // completeNow wrote what the socket took at once; the rest goes now.
    const std::span<const std::string_view> rest(rest_, restCount_);
    restCount_ = 0;
    if (auto ec = co_await transport_.write(rest, false)) writeFailedWith(ec);
    // Released only after the write, because rest_ may still view the buffer.
    bodyBuffer_.release();
    body_.close();
    co_return;
  }
  const std::string_view block = lastBlock();
  // Head, buffered body and (when chunked) the last chunk in one write.
  if (!headEmitted_ || !block.empty() || chunked_) co_await passOn(block, false, true);
  bodyBuffer_.release();
  if (bodyAtRest()) {
    body_.close();
  } else {
    co_await closeRequestBody();
  }
}

bool ResponseSink::completeNow() {
  // Waiting is needed for a request body still to be read, and for one to
  // be drained before the head.
  if (!bodyAtRest() || (!headEmitted_ && request_.contentLength != 0)) return false;
  const std::string_view block = lastBlock();
  if (!headEmitted_ || !block.empty() || chunked_) {
    std::size_t n = 0;
    if (!headEmitted_) {
      settleHead(block);  // nothing to drain: the request has no body
      writeHead();
      rest_[n++] = head_;
    }
    n = frameBlock(block, true, rest_, n);
    // A failed write also makes sendNow return true: the error is noted and nothing is left to
    // wait for. Only a partial write leaves parts in rest_, and then the body buffer is kept for
    // them.
    if (n != 0 && !writeFailed_ && !sendNow(rest_, n, false)) {
      restCount_ = n;
      return false;
    }
  }
  bodyBuffer_.release();
  body_.close();
  return true;
}

std::string_view ResponseSink::lastBlock() {
  // Set before the head is settled, since settleHead may declare a length only once no more bytes
  // can come.
  handlerReturned_ = true;
  if (status_ == 0) writeStatus(200);
  const std::string_view block(buffered_ ? bodyBuffer_.data() : nullptr, buffered_);
  buffered_ = 0;
  return block;
}

bool ResponseSink::bodyAtRest() const {
  return body_.kind() == BodyKind::none || body_.atEnd() || body_.closed();
}

asio::awaitable<void> ResponseSink::closeRequestBody() {
  // Reads what is left of the request body, up to kDrainLimit, so that the next request can be
  // found. Where it gives up, bodyAbandoned_ or bodyReadFailed_ keeps the connection from being
  // reused.
  body_.close();
  if (body_.isContinueWrapper() && !body_.everRead()) {
    // The peer waits for our word before it sends the body; reading now
    // would wait for bytes that may never come.
    bodyAbandoned_ = true;
    co_return;
  }
  if (bodyLimitHit_) {
    bodyAbandoned_ = true;
    co_return;
  }
  if (request_.closeRequested && body_.kind() == BodyKind::length) co_return;  // left alone
  // The remaining length is known to be over the limit, so reading any of it would gain nothing.
  if (body_.kind() == BodyKind::length && body_.remaining() > kDrainLimit) {
    bodyAbandoned_ = true;
    co_return;
  }
  bool end = false;
  std::error_code ec;
  const std::int64_t n = co_await body_.discard(kDrainLimit, end, ec);
  if (ec) {
    bodyReadFailed_ = true;
  } else if (!end && n >= kDrainLimit) {
    bodyAbandoned_ = true;
  }
}

bool ResponseSink::reusable() const {
  if (closeWhenDone_ || forceClose_ || writeFailed_ || bodyAbandoned_ || bodyReadFailed_) return false;
  if (!body_.atEnd()) return false;
  // After a body shorter than declared the peer still waits for bytes: with 100 declared and 60
  // sent, it would take the first 40 of the next reply as body. HEAD and bodiless statuses send
  // none, so their count does not matter.
  if (!isHead() && declaredLength_ != -1 && statusAllowsBody(status_) && bytesWritten_ != declaredLength_) return false;
  return true;
}

asio::awaitable<WriteResult> ResponseSink::copyFileThroughWrites(platform::File& file, std::int64_t offset,
                                                                 std::int64_t count) {
  std::int64_t done = 0;
  platform::PooledBuffer<kCopyChunk> chunk;
  if (auto ec = file.seek(offset)) co_return WriteResult{0, ec};
  while (done < count) {
    // A copy of 40000 bytes is read as 16384, 16384 and 7232.
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(count - done, kCopyChunk));
    std::size_t got = 0;
    if (auto ec = readFull(file, chunk.data(), want, got)) co_return WriteResult{done, ec};
    if (got == 0) break;
    const WriteResult w = co_await write(std::string_view(chunk.data(), got));
    done += w.count;
    if (w.error) co_return WriteResult{done, w.error};
    // A short read means the file ended, so another read is pointless.
    if (got < want) break;
  }
  co_return WriteResult{done, {}};
}

// The caller must have made refuseWrite's checks and made sure that `count` fits the free room. On
// a read error buffered_ is unchanged, so bytes already read in are ignored.
WriteResult ResponseSink::readIntoBodyBuffer(platform::File& file, std::int64_t offset, std::int64_t count) {
  if (auto ec = file.seek(offset)) return WriteResult{0, ec};
  std::size_t got = 0;
  if (auto ec = readFull(file, bodyBuffer_.data() + buffered_, static_cast<std::size_t>(count), got))
    return WriteResult{0, ec};
  buffered_ += got;
  bytesWritten_ += static_cast<std::int64_t>(got);
  return WriteResult{static_cast<std::int64_t>(got), {}};
}

std::optional<WriteResult> ResponseSink::writeFileNow(platform::File& file, std::int64_t offset, std::int64_t count) {
  if (status_ == 0) writeStatus(200);
  if (count <= 0) return WriteResult{};
  if (!statusAllowsBody(status_)) return WriteResult{0, HttpError::bodyNotAllowed};
  if (declaredLength_ != -1 && bytesWritten_ + count > declaredLength_) {
    // As in refuseWrite, the refused bytes are counted so that reusable() sees the mismatch. When
    // this function returns nothing, none are counted and writeFile counts them as they go.
    bytesWritten_ += count;
    return WriteResult{0, HttpError::contentLengthExceeded};
  }
  if (writeFailed_) return WriteResult{0, writeError_};
  if (!headEmitted_ && declaredLength_ != -1) {
    // The framing is settled by the declared length, so the bytes on the
    // wire are the same however they are grouped: a body dropped for HEAD
    // is not even read, and one that fits the body buffer goes out with
    // the head in one write.
    if (isHead()) {
      bytesWritten_ += count;
      return WriteResult{count, {}};
    }
    if (count <= static_cast<std::int64_t>(kBodyBufferSize - buffered_)) return readIntoBodyBuffer(file, offset, count);
  }
  return std::nullopt;
}

asio::awaitable<WriteResult> ResponseSink::writeFile(platform::File& file, std::int64_t offset, std::int64_t count) {
  if (const std::optional<WriteResult> settled = writeFileNow(file, offset, count)) co_return *settled;
  std::int64_t done = 0;
  if (!headEmitted_) {
    const std::int64_t sniff = std::min(count, kSniffLength);
    WriteResult first;
    // With 1600 bytes buffered only 448 are free, so the 512 go through write(): it sends the head
    // with a full 2048 and leaves 64 buffered. The head is then out, and those 64 are flushed
    // before sendFile below.
    if (sniff <= static_cast<std::int64_t>(kBodyBufferSize - buffered_))
      first = readIntoBodyBuffer(file, offset, sniff);
    else
      first = co_await copyFileThroughWrites(file, offset, sniff);
    done = first.count;
    if (first.error || done < std::min(count, kSniffLength)) co_return WriteResult{done, first.error};
    // Passing the block on writes the head, which settles dropBody_ and chunked_ for the choices
    // below.
    if (!headEmitted_) {
      const std::string_view block(bodyBuffer_.data(), buffered_);
      buffered_ = 0;
      if (auto ec = co_await passOn(block, done < count)) co_return WriteResult{done, ec};
    }
  }
  if (done == count) co_return WriteResult{done, {}};
  // The rest is counted as written without being read from the file.
  if (dropBody_) {
    bytesWritten_ += count - done;
    co_return WriteResult{count, {}};
  }
  // sendFile adds no size lines, so a chunked body has to go through write().
  if (chunked_) {
    const WriteResult rest = co_await copyFileThroughWrites(file, offset + done, count - done);
    co_return WriteResult{done + rest.count, rest.error};
  }
  // Buffered bytes come before the file's in the body, and sendFile bypasses the buffer, so they
  // must leave first.
  if (buffered_ != 0) {
    const std::string_view block(bodyBuffer_.data(), buffered_);
    buffered_ = 0;
    if (auto ec = co_await passOn(block, true)) co_return WriteResult{done, ec};
  }
  const SendResult s = co_await transport_.sendFile(file, offset + done, count - done);
  // Counts what was really sent, so a file that ends early leaves bytesWritten_ below the declared
  // length and the connection is not reused.
  bytesWritten_ += s.sent;
  done += s.sent;
  if (s.error) {
    writeFailed_ = true;
    writeError_ = s.error;
  }
  co_return WriteResult{done, s.error};
}

}  // namespace sitebox::http
