#include "http/reply.h"

#include <cassert>
#include <optional>
#include <utility>

#include "http/field_tokens.h"
#include "http/request_info.h"
#include "http/response_head.h"
#include "platform/buffer_pool.h"
#include "text/decimal.h"

namespace sitebox::http {

Reply::Reply(const RequestInfo& request) : request_(request), head_(request.is(Method::head)) {}

// The room of the body bytes is the thread's, as a head's is: a small body
// (an error page, a redirect's note) then costs no allocation.
Reply::~Reply() { platform::SpareStrings::give(bytes_); }

void Reply::writeStatus(int code) {
  if (status_ != 0) return;
  status_ = code;
  // The fields in force are moved, not copied; the handler gets its own
  // copy back only if it looks at the fields again.
  fields_ = std::move(header_);
  header_ = HeaderMap();
  fieldsMoved_ = true;
  std::int64_t n;
  const auto cl = fields_.lookup("Content-Length");
  lengthField_ = cl.has_value();
  if (cl && text::parseDecimal(*cl, n)) declaredLength_ = n;
}

bool Reply::refused(std::int64_t size, BodyResult& out) {
  if (!statusAllowsBody(status_)) {
    out = {0, HttpError::bodyNotAllowed};
    return true;
  }
  bytesWritten_ += size;
  if (declaredLength_ != -1 && bytesWritten_ > declaredLength_) {
    out = {0, HttpError::contentLengthExceeded};
    return true;
  }
  return false;
}

BodyResult Reply::append(std::string_view bytes) {
  assert(stage_ == Stage::deciding);
  if (status_ == 0) writeStatus(200);
  if (bytes.empty()) return {};
  if (body_ == Body::file || body_ == Body::source) return {0, HttpError::bodyAlreadySet};
  BodyResult r;
  if (refused(static_cast<std::int64_t>(bytes.size()), r)) return r;
  if (body_ == Body::none) bytes_ = platform::SpareStrings::take();
  body_ = Body::bytes;
  r.count = static_cast<std::int64_t>(bytes.size());
  // The 2048-byte body buffer: an append that does not fit fills it and
  // passes it on as a block; one that meets an empty buffer is passed on
  // whole. The blocks become the chunks of a chunked reply.
  while (bytes.size() > kBodyBufferSize - buffered_) {
    const std::size_t n = buffered_ == 0 ? bytes.size() : kBodyBufferSize - buffered_;
    bytes_.append(bytes.substr(0, n));
    blockEnds_.push_back(bytes_.size());
    buffered_ = 0;
    bytes.remove_prefix(n);
  }
  bytes_.append(bytes);
  buffered_ += bytes.size();
  return r;
}

BodyResult Reply::appendOwned(std::string bytes) {
  // Past the body buffer, a first append is one block: the string itself.
  if (body_ != Body::none || bytes.size() <= kBodyBufferSize) return append(bytes);
  BodyResult r;
  if (refusedWhole(static_cast<std::int64_t>(bytes.size()), r)) return r;
  body_ = Body::bytes;
  bytes_ = std::move(bytes);
  blockEnds_.push_back(bytes_.size());
  return {static_cast<std::int64_t>(bytes_.size()), {}};
}

bool Reply::refusedWhole(std::int64_t length, BodyResult& out) {
  assert(stage_ == Stage::deciding);
  if (status_ == 0) writeStatus(200);
  out = {};
  if (length <= 0) return true;
  if (body_ != Body::none) {
    out = {0, HttpError::bodyAlreadySet};
    return true;
  }
  return refused(length, out);
}

BodyResult Reply::bodyFromFile(platform::File file, std::int64_t offset, std::int64_t count) {
  BodyResult r;
  if (refusedWhole(count, r)) return r;
  body_ = Body::file;
  file_ = std::move(file);
  fileOffset_ = offset;
  fileCount_ = count;
  return {count, {}};
}

BodyResult Reply::bodyFromSource(std::unique_ptr<BodySource> source, std::int64_t length) {
  BodyResult r;
  if (refusedWhole(length, r)) return r;
  body_ = Body::source;
  source_ = std::move(source);
  return {length, {}};
}

bool Reply::settle(bool unreadContinueBody) {
  assert(stage_ == Stage::deciding);
  stage_ = Stage::settled;
  if (status_ == 0) writeStatus(200);
  // The automatic length is for a body that stayed within one body buffer.
  // A reply whose appends passed it, or whose body is a file or a source, is
  // framed as if its head had left with its first block, before the handler
  // was done: it gets no length it did not declare itself.
  const bool headEarly = body_ == Body::file || body_ == Body::source || !blockEnds_.empty();
  const bool bodyAllowed = statusAllowsBody(status_);
  if (!headEarly && bodyAllowed && !lengthField_ && (!head_ || !bytes_.empty())) {
    declaredLength_ = static_cast<std::int64_t>(bytes_.size());
    extraLength_ = std::to_string(bytes_.size());
  }
  // Keep-alive for HTTP/1.0 only on request, and only where the end of the
  // reply can be seen (RFC 9112 section 9.3 and appendix C.2.2). The
  // request's own word is closeRequested, read once from all its fields.
  const bool v10 = request_.protoMajor == 1 && request_.protoMinor == 0;
  const bool asksKeepAlive = v10 && !request_.closeRequested;
  const std::optional<std::string_view> connection = fields_.lookup("Connection");
  if (asksKeepAlive && (head_ || declaredLength_ != -1 || !bodyAllowed)) {
    if (!connection) extraConnection_ = "keep-alive";
  } else if (!request_.atLeast(1, 1) || request_.closeRequested) {
    closeWhenDone_ = true;
  }
  // The handler's own close, in any letter case, is kept to: the field it
  // wrote and the connection's fate agree.
  if ((connection && hasToken(*connection, "close")) || unreadContinueBody) closeWhenDone_ = true;
  return request_.contentLength != 0 && !closeWhenDone_;
}

void Reply::requestBodyTooBig() {
  closeWhenDone_ = true;
  fields_.del("Connection");
  extraConnection_ = "close";  // written for every version
}

void Reply::writeHead(std::string& out) {
  assert(stage_ == Stage::settled);
  stage_ = Stage::framed;
  HeaderMap& f = fields_;
  const bool bodyAllowed = statusAllowsBody(status_);
  // RFC 9110 sections 8.6 and 15.4.5: no length for a reply that has no
  // body, and a 304 describes none.
  if (status_ == 304) f.del("Content-Type");
  if (!bodyAllowed) {
    f.del("Content-Length");
    f.del("Transfer-Encoding");
    extraLength_.clear();
  }
  dropBody_ = head_ || !bodyAllowed;
  if (!dropBody_ && declaredLength_ == -1) {
    if (request_.atLeast(1, 1)) {
      chunked_ = true;
      f.del("Content-Length");
      extraLength_.clear();
    } else {
      closeWhenDone_ = true;  // HTTP/1.0: the body ends when the connection closes
    }
  }
  if (closeWhenDone_ && !hasToken(f.get("Connection"), "close")) {
    f.del("Connection");
    if (request_.atLeast(1, 1)) extraConnection_ = "close";
  }
  ExtraFields extra;
  if (!f.has("Date")) extra.date = currentHttpDate();
  extra.contentLength = extraLength_;
  extra.connection = extraConnection_;
  if (chunked_) extra.transferEncoding = "chunked";
  serializeHead(out, request_.atLeast(1, 1), status_, f, extra);
}

bool Reply::nextPiece(BodyPiece& out) {
  assert(stage_ == Stage::framed);
  if (dropBody_) return false;
  switch (body_) {
    case Body::none:
      return false;
    case Body::bytes: {
      // The blocks that left the body buffer while the handler ran, then
      // what the buffer still held.
      const std::size_t blocks = blockEnds_.size() + (buffered_ != 0 ? 1 : 0);
      if (nextBlock_ == blocks) return false;
      const std::size_t start = nextBlock_ == 0 ? 0 : blockEnds_[nextBlock_ - 1];
      const std::size_t end = nextBlock_ < blockEnds_.size() ? blockEnds_[nextBlock_] : bytes_.size();
      ++nextBlock_;
      out = {std::string_view(bytes_).substr(start, end - start)};
      return true;
    }
    case Body::file:
      if (fileCount_ == 0) return false;
      out = {{}, &file_, fileOffset_, std::exchange(fileCount_, 0)};
      return true;
    case Body::source:
      return source_->next(out);
  }
  return false;
}

bool Reply::shortOfDeclaredLength() const {
  return !head_ && declaredLength_ != -1 && statusAllowsBody(status_) && bytesWritten_ != declaredLength_;
}

}  // namespace sitebox::http
