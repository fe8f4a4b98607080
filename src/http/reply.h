// The handler's side of a reply: header fields, one status, and a body that
// is nothing, bytes, a range of an open file, or pieces made while they are
// sent. A handler decides the reply here without waiting for anything; the
// connection then frames it (RFC 9112 section 6) and sends it: nothing here
// sends, a Reply only records what is to be sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "http/body.h"
#include "http/header_map.h"
#include "http/http_errors.h"
#include "platform/files.h"

namespace sitebox::http {

struct RequestInfo;

struct BodyResult {
  std::int64_t count = 0;
  std::error_code error;
};

class Reply {
 public:
  // Appended bytes are kept in blocks as a body buffer of this size would
  // pass them on: an append that does not fit closes a block. A reply with
  // more than one block, and no declared length, is chunked a block a chunk.
  static constexpr std::size_t kBodyBufferSize = 2048;

  explicit Reply(const RequestInfo& request);
  ~Reply();
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // --- the handler's side ---
  HeaderMap& header() {
    restoreHandlerFields();
    return header_;
  }
  // The first call sets the status and freezes the fields; later calls are ignored.
  void writeStatus(int code);
  // Appends body bytes (sets 200 first when no status was set). Refused when
  // the status allows no body, or when they pass the declared Content-Length.
  BodyResult append(std::string_view bytes);
  // Appends `bytes` as append does, but takes the string's room rather than
  // copying it when they are the body's first bytes and pass the body
  // buffer (a listing's page).
  BodyResult appendOwned(std::string bytes);
  // The body is `count` bytes of `file` from `offset`, sent straight from
  // the file; the reply keeps the file open until then. Only as the whole
  // body: refused after other body bytes.
  BodyResult bodyFromFile(platform::File file, std::int64_t offset, std::int64_t count);
  // The body, `length` bytes in all, comes from `source` while it is sent.
  BodyResult bodyFromSource(std::unique_ptr<BodySource> source, std::int64_t length);

  int status() const { return status_; }

  // --- the connection's side, in this order ---
  // The handler has returned: settles the status, the length and whether
  // the connection stays open. `unreadContinueBody`: the peer was promised
  // a 100 Continue for a body that has not been read to its end. True when
  // the request body is to be drained before the head goes out.
  bool settle(bool unreadContinueBody);
  // What draining the request body came to.
  void requestBodyTooBig();
  void requestBodyFailed() { closeWhenDone_ = true; }
  // Appends the head.
  void writeHead(std::string& out);
  // Gives the next piece of the body, as BodySource::next does; a body that
  // is not sent (HEAD, or a status without one) has none.
  bool nextPiece(BodyPiece& out);

  bool chunked() const { return chunked_; }
  bool closeWhenDone() const { return closeWhenDone_; }
  // The handler wrote other than the Content-Length it declared (fewer
  // bytes, or more that were refused): the body on the wire is short.
  bool shortOfDeclaredLength() const;

 private:
  // What the body is; the bytes of `bytes` are in body_.
  enum class Body { none, bytes, file, source };
  // The reply is decided, then settled, then framed: each step once, in order.
  enum class Stage { deciding, settled, framed };
  // The outcome of an append of `size` bytes that goes no further (no body
  // allowed, too long); nothing when it may go on.
  bool refused(std::int64_t size, BodyResult& out);
  // The same for a body given whole (a file or a source), which also is
  // refused after other body bytes; nothing to do for an empty one.
  bool refusedWhole(std::int64_t length, BodyResult& out);
  void restoreHandlerFields() {
    if (!fieldsMoved_) return;
    header_ = fields_;
    fieldsMoved_ = false;
  }

  const RequestInfo& request_;
  const bool head_;  // a HEAD request: the body is not sent
  HeaderMap header_;
  HeaderMap fields_;  // in force once the status is set
  int status_ = 0;
  std::int64_t declaredLength_ = -1;
  bool lengthField_ = false;  // the fields in force have a Content-Length
  std::int64_t bytesWritten_ = 0;

  Stage stage_ = Stage::deciding;
  Body body_ = Body::none;
  // Bytes: what the appends gave, in the blocks that left the body buffer
  // while the handler ran (their ends here), then the `buffered_` bytes
  // the buffer still held.
  std::string bytes_;
  std::vector<std::size_t> blockEnds_;
  std::size_t buffered_ = 0;
  std::size_t nextBlock_ = 0;  // while sending: the next block
  // File.
  platform::File file_;
  std::int64_t fileOffset_ = 0;
  std::int64_t fileCount_ = 0;  // 0 once handed over
  // Source.
  std::unique_ptr<BodySource> source_;

  bool fieldsMoved_ = false;
  bool chunked_ = false;
  bool dropBody_ = false;
  bool closeWhenDone_ = false;
  std::string_view extraConnection_;
  std::string extraLength_;
};

}  // namespace sitebox::http
