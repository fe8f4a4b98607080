// parseRequestHead over bytes split anywhere.
//
// Input: one flag byte, a count byte k, k chunk-size bytes, then the stream.
// Flags: bit 0 the previous request was a POST; bit 1 the read budget runs
// out with the last byte.
//
// Invariants:
// - the outcome (status, failure kind and detail, consumed bytes, every
//   RequestInfo field) does not depend on how the stream is split;
// - a parsed head, written out again, parses to the same RequestInfo;
// - the decoded path and rawPath agree;
// - every failure but peerGone has a canned reply; with the budget used up
//   every failure is headerTooLarge and the parser never asks for more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "http/request_reader.h"
#include "text/token.h"

using namespace sitebox::http;

namespace {

struct Outcome {
  RequestHeadParser::Status status = RequestHeadParser::Status::needMore;
  ReadFailureKind kind = ReadFailureKind::none;
  std::string detail;
  std::size_t consumed = 0;  // bytes of the stream that belong to the head
  RequestInfo request;
  BodyKind body = BodyKind::none;
};

std::vector<std::pair<std::string, std::string>> fields(const HeaderMap& h) {
  std::vector<std::pair<std::string, std::string>> out;
  h.forEach([&](std::string_view n, std::string_view v) { out.emplace_back(n, v); });
  return out;
}

bool sameRequest(const RequestInfo& a, const RequestInfo& b) {
  return a.method == b.method && a.target == b.target && a.path == b.path && a.rawPath == b.rawPath &&
         a.rawQuery == b.rawQuery && a.proto == b.proto && a.protoMajor == b.protoMajor &&
         a.protoMinor == b.protoMinor &&
         fields(a.header) == fields(b.header) && a.contentLength == b.contentLength &&
         a.closeRequested == b.closeRequested;
}

Outcome finish(RequestHeadParser& p, RequestHeadParser::Status s, std::size_t consumed) {
  Outcome o;
  o.status = s;
  o.consumed = consumed;
  if (s == RequestHeadParser::Status::failed) {
    o.kind = p.failure().kind;
    o.detail = p.failure().detail;
  } else if (s == RequestHeadParser::Status::done) {
    o.request = std::move(p.request());
    o.body = p.bodyKind();
  }
  return o;
}

// Feeds `stream` in pieces of the given sizes (cycled); the stream's end is
// then reported unless the budget ran out with the last byte.
Outcome run(std::string_view stream, const std::vector<std::size_t>& sizes, bool afterPost, bool budgetOut) {
  RequestHeadParser p(afterPost);
  std::size_t offset = 0, turn = 0;
  auto s = RequestHeadParser::Status::needMore;
  while (offset < stream.size()) {
    std::size_t n = sizes.empty() ? stream.size() : sizes[turn++ % sizes.size()];
    if (n == 0) n = 1;
    if (n > stream.size() - offset) n = stream.size() - offset;
    const bool last = offset + n == stream.size();
    std::size_t used = 0;
    s = p.feed(stream.substr(offset, n), used, budgetOut && last);
    FUZZ_CHECK(used <= n);
    if (s == RequestHeadParser::Status::needMore) FUZZ_CHECK(used == n);
    if (s != RequestHeadParser::Status::needMore) return finish(p, s, offset + used);
    offset += n;
  }
  if (budgetOut && !stream.empty()) FUZZ_CHECK(s != RequestHeadParser::Status::needMore);
  s = p.end(budgetOut);
  FUZZ_CHECK(s == RequestHeadParser::Status::failed);
  return finish(p, s, stream.size());
}

// The fields are kept as they came, framing fields included.
std::string serialize(const RequestInfo& r) {
  std::string out = r.method + " " + r.target + " " + r.proto + "\r\n";
  r.header.forEach([&](std::string_view n, std::string_view v) {
    out.append(n).append(": ").append(v).append("\r\n");
  });
  return out + "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool afterPost = data[0] & 1;
  const bool budgetOut = data[0] & 2;
  const std::size_t k = data[1] % 16;
  if (size < 2 + k) return 0;
  std::vector<std::size_t> sizes(data + 2, data + 2 + k);
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2 + k, size - 2 - k);

  const Outcome whole = run(stream, {}, afterPost, budgetOut);
  if (whole.status == RequestHeadParser::Status::failed) {
    const std::string reply = cannedReply({whole.kind, whole.detail});
    if (whole.kind == ReadFailureKind::peerGone) {
      FUZZ_CHECK(reply.empty());
    } else {
      FUZZ_CHECK(reply.starts_with("HTTP/1.1 4") || reply.starts_with("HTTP/1.1 5"));
      FUZZ_CHECK(reply.find("\r\nConnection: close\r\n\r\n") != std::string::npos);
    }
    if (budgetOut) FUZZ_CHECK(whole.kind == ReadFailureKind::headerTooLarge);
  }

  if (!budgetOut) {
    // The split only matters when the budget is not in play: a failure found
    // in an early piece cannot know that the budget would later run out.
    const Outcome split = run(stream, sizes, afterPost, false);
    FUZZ_CHECK(split.status == whole.status);
    FUZZ_CHECK(split.kind == whole.kind);
    FUZZ_CHECK(split.detail == whole.detail);
    FUZZ_CHECK(split.consumed == whole.consumed);
    if (whole.status == RequestHeadParser::Status::done) {
      FUZZ_CHECK(sameRequest(split.request, whole.request));
      FUZZ_CHECK(split.body == whole.body);
    }
  }

  if (whole.status != RequestHeadParser::Status::done) return 0;
  const RequestInfo& r = whole.request;
  FUZZ_CHECK(!r.method.empty() && sitebox::text::isToken(r.method));
  FUZZ_CHECK(r.contentLength >= -1);
  if (whole.body == BodyKind::chunked) FUZZ_CHECK(r.contentLength == -1);
  if (whole.body == BodyKind::length) FUZZ_CHECK(r.contentLength > 0);
  FUZZ_CHECK(r.path.empty() || r.path == "*" || r.path.front() == '/');
  if (!r.rawPath.empty()) FUZZ_CHECK(r.rawPath != escapePath(r.path));
  FUZZ_CHECK(whole.consumed <= stream.size());

  // Written out again, the head reads the same.
  const std::string again = serialize(r);
  const Outcome second = run(again, {}, false, false);
  FUZZ_CHECK(second.status == RequestHeadParser::Status::done);
  FUZZ_CHECK(second.consumed == again.size());
  FUZZ_CHECK(sameRequest(second.request, r));
  FUZZ_CHECK(second.body == whole.body);
  return 0;
}
