// Reading of one request head (RFC 9112 sections 2-3, 5-6): an incremental
// parser over bytes, with no socket in it. The connection feeds it what the
// socket gives and writes the canned reply of a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/request_info.h"

namespace sitebox::http {

// Bytes one request head may take from the socket: 1 MiB plus 4 KiB.
inline constexpr std::int64_t kHeadBudget = 1'052'672;

enum class ReadFailureKind { none, peerGone, headerTooLarge, unsupportedTransferEncoding, versionNotSupported, badRequest };

struct ReadFailure {
  ReadFailureKind kind = ReadFailureKind::none;
  std::string_view detail;  // for badRequest / versionNotSupported; a static text
};

// Writes the canonical form of a field name to `out`, which has room for
// name.size() bytes (it may be where `name` is), and tells whether `name` is
// a token; for a name that is not, what was written is to be discarded.
bool writeCanonicalName(char* out, std::string_view name);

// The exact bytes written for a failure (empty for peerGone).
std::string cannedReply(const ReadFailure& failure);

enum class BodyKind { none, length, chunked };

class RequestHeadParser {
 public:
  enum class Status { needMore, done, failed };

  // afterPost: the previous request on the connection was a POST, whose
  // body some clients follow with a stray CR LF (RFC 9112 section 2.2).
  explicit RequestHeadParser(bool afterPost = false) : skipLeft_(afterPost ? 4 : 0) {}

  // Takes bytes of the head from `input`; `consumed` tells how many were
  // used (bytes after the head belong to the body or the next request).
  // budgetUsedUp: the connection may read no more for this head, so a
  // failure now is headerTooLarge.
  Status feed(std::string_view input, std::size_t& consumed, bool budgetUsedUp = false);
  // The stream ended (budgetUsedUp: because the read budget ran out).
  Status end(bool budgetUsedUp);
  // A socket read failed.
  Status readFailed(bool budgetUsedUp);

  const ReadFailure& failure() const { return failure_; }

  // After done:
  RequestInfo& request() { return request_; }
  BodyKind bodyKind() const { return bodyKind_; }
  bool isHttp2Preface() const { return preface_; }

 private:
  Status fail(ReadFailureKind kind, std::string_view detail = {});
  bool requestLine(std::string_view line);
  bool fieldLine(std::string_view line);
  // Notes what the last field (now complete: folds may extend its value)
  // means for framing and the connection.
  void classifyLastField();
  bool finishHead();
  void appendRaw(const char* p, std::size_t n);

  enum class Phase { requestLine, fields, done, failed };
  Phase phase_ = Phase::requestLine;
  int skipLeft_;
  bool sawByte_ = false;
  bool budgetUsedUp_ = false;
  std::string raw_;          // the unprocessed rest of the current line
  std::size_t scanned_ = 0;  // bytes of raw_ known to hold no LF
  HeaderMap::Records records_;
  bool haveField_ = false;
  std::size_t fieldCount_ = 0;

  // Where a field's text sits in records_ (which may move as it grows).
  struct Span {
    std::size_t at = 0, size = 0;
  };
  std::size_t lastAt_ = 0, lastNameSize_ = 0;  // the last field's record
  // What the fields seen so far say, gathered as each is complete.
  std::size_t hostCount_ = 0, teLines_ = 0, clLines_ = 0;
  Span hostValue_, te_, cl_;
  bool clEqual_ = true, nonTokenName_ = false;
  bool connectionClose_ = false, connectionKeepAlive_ = false;

  RequestInfo request_;
  BodyKind bodyKind_ = BodyKind::none;
  bool preface_ = false;
  ReadFailure failure_;
};

}  // namespace sitebox::http
