// The handler's side of a reply: header fields, one status, body bytes.
// The HTTP service frames what the handler puts here (RFC 9112 section 6).
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/buffer_pool.h"
#include "http/header_map.h"
#include "http/http_errors.h"

namespace sitebox::platform { class File; }

namespace sitebox::http {

struct RequestInfo;
class RequestBody;
class Transport;

struct WriteResult {
  std::int64_t count = 0;
  std::error_code error;
};

class ResponseSink {
 public:
  static constexpr std::size_t kBodyBufferSize = 2048;
  // Request-body bytes read after the reply to keep a connection usable.
  static constexpr std::int64_t kDrainLimit = 262'144;

  ResponseSink(const RequestInfo& request, Transport& transport, RequestBody& body);
  ResponseSink(const ResponseSink&) = delete;
  ~ResponseSink();
  ResponseSink& operator=(const ResponseSink&) = delete;

  HeaderMap& header() {
    restoreHandlerFields();
    return header_;
  }
  // The first call sets the status and freezes the fields; later calls are ignored.
  void writeStatus(int code);
  // Appends body bytes (sets 200 first when no status was set).
  asio::awaitable<WriteResult> write(std::string_view bytes);
  // write's outcome when it is settled at once, as for bytes that fit the
  // body buffer; nothing when write is to be awaited.
  std::optional<WriteResult> writeNow(std::string_view bytes);
  // Sends `count` bytes of `file` starting at `offset`, as a sequence of
  // writes would, but straight from the file to the socket where the framing
  // allows it. A short source ends the copy early.
  asio::awaitable<WriteResult> writeFile(platform::File& file, std::int64_t offset, std::int64_t count);
  // writeFile's outcome when it is settled at once, as for a small file
  // whose bytes go to the body buffer; nothing when writeFile is to be
  // awaited.
  std::optional<WriteResult> writeFileNow(platform::File& file, std::int64_t offset, std::int64_t count);

  // --- the connection's side ---
  // The response must end the connection whatever it says (an HTTP/2
  // preface line, or ambiguous request framing).
  void forceClose() { forceClose_ = true; }
  // Completes the response after the handler returned.
  asio::awaitable<void> complete();
  // Completes it without a coroutine when nothing has to wait, as most
  // small replies allow; false when complete() is still to be awaited
  // (it then finishes what this began).
  bool completeNow();
  // Sends "HTTP/1.1 100 Continue" unless a final status was set.
  asio::awaitable<void> sendContinue();
  // After complete(): may the connection read another request?
  bool reusable() const;
  // After complete(): should the connection close through the graceful path?
  bool closeGracefully() const { return bodyLimitHit_ || bodyAbandoned_; }

  int status() const { return status_; }
  std::int64_t bytesWritten() const { return bytesWritten_; }
  bool writeFailed() const { return writeFailed_; }
  bool closeWhenDone() const { return closeWhenDone_; }

 private:
  // The outcome of a write of `size` bytes that goes no further (no body
  // allowed, too long, an earlier failure); nothing when it may go on. It
  // counts the bytes as written.
  std::optional<WriteResult> refuseWrite(std::size_t size);
  asio::awaitable<std::error_code> passOn(std::string_view block, bool more, bool last = false);
  // The parts passOn writes after the head: `block` framed (or dropped),
  // and the last chunk when `last`. Appends them to `parts` from `n` on and
  // gives the new count.
  std::size_t frameBlock(std::string_view block, bool last, std::string_view* parts, std::size_t n);
  // Writes the `n` parts as far as the socket takes them at once: true when
  // that was all (a failure is noted); else false, with `parts` and `n` cut
  // to what is left for the waiting write.
  bool sendNow(std::string_view* parts, std::size_t& n, bool more);
  // Notes a failed write: later writes report the same error.
  void writeFailedWith(std::error_code ec) {
    writeFailed_ = true;
    writeError_ = ec;
  }
  // Settles the connection's framing for the head about to go out; true
  // when the request body is to be drained first.
  bool settleHead(std::string_view first);
  void writeHead();
  asio::awaitable<void> drainRequestBody();
  // True when the request body needs no reading to be closed.
  bool bodyAtRest() const;
  // The handler has returned: settles the status and takes what its writes
  // left in the body buffer, the reply's last block.
  std::string_view lastBlock();
  asio::awaitable<void> closeRequestBody();
  // What copyFileThroughWrites does for bytes that fit the body buffer's
  // free room, read straight into it: nothing to send, so nothing to await.
  WriteResult readIntoBodyBuffer(platform::File& file, std::int64_t offset, std::int64_t count);
  asio::awaitable<WriteResult> copyFileThroughWrites(platform::File& file, std::int64_t offset, std::int64_t count);
  bool isHead() const;
  // writeStatus moves the handler's fields into force instead of copying
  // them; the handler gets its own copy back only if it looks again.
  void restoreHandlerFields() {
    if (!fieldsMoved_) return;
    header_ = fields_;
    fieldsMoved_ = false;
  }

  const RequestInfo& request_;
  Transport& transport_;
  RequestBody& body_;
  HeaderMap header_;
  HeaderMap fields_;  // fieldsInForce
  std::string head_;
  char chunkSize_[20];  // a chunk's size line, in hexadecimal
  // What completeNow's write left for complete() to send.
  std::string_view rest_[5];
  std::size_t restCount_ = 0;
  platform::PooledBuffer<kBodyBufferSize> bodyBuffer_;
  std::size_t buffered_ = 0;
  int status_ = 0;
  std::int64_t declaredLength_ = -1;
  std::int64_t bytesWritten_ = 0;
  bool fieldsMoved_ = false;
  bool headEmitted_ = false;
  bool chunked_ = false;
  bool dropBody_ = false;
  bool closeWhenDone_ = false;
  bool handlerReturned_ = false;
  bool bodyLimitHit_ = false;
  bool bodyAbandoned_ = false;
  bool bodyReadFailed_ = false;
  bool forceClose_ = false;
  bool writeFailed_ = false;
  std::error_code writeError_;
  // The extra fields' single slots.
  std::string extraLength_;
  std::string_view extraConnection_;
  bool extraChunked_ = false;
};

}  // namespace sitebox::http
