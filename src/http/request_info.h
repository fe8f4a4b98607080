// One parsed request as the router and the handlers see it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/header_map.h"

namespace sitebox::http {

// The methods the server tells apart (RFC 9110 section 9.1: names are
// case-sensitive), found once when the request line is read.
enum class Method { get, head, post, options, connect, pri, other };
Method methodNamed(std::string_view name);

// One parsed request as the router and the handlers see it. Its longer
// texts (a target or path past what a string holds inline) take their room
// from the thread's spare strings and give it back when it goes: a long
// path then costs its bytes, not an allocation of its own.
struct RequestInfo {
  RequestInfo() = default;
  RequestInfo(const RequestInfo&) = default;
  RequestInfo(RequestInfo&&) = default;
  RequestInfo& operator=(const RequestInfo&) = default;
  RequestInfo& operator=(RequestInfo&&) = default;
  ~RequestInfo();

  std::string method;  // as received
  Method methodId = Method::other;
  std::string target;
  std::string path;      // percent-decoded
  std::string rawPath;   // the received path when it is a valid but non-default encoding
  std::string rawQuery;  // after the first "?", undecoded
  // The path needs no escape: it is its own percent-encoded form. Set by
  // the request reader, which has just looked.
  bool plainPath = false;
  std::string proto;
  int protoMajor = 1;
  int protoMinor = 1;
  // Every request field as it came (names in their canonical spelling).
  // The framing fields are read from contentLength, never from here.
  HeaderMap header;
  std::int64_t contentLength = 0;  // -1 when chunked
  // The connection ends after the reply: the request asked for it (a close
  // token on any Connection line, or HTTP/1.0 without keep-alive), or its
  // framing was ambiguous (RFC 9112 section 6.1), or it is an HTTP/2 preface.
  bool closeRequested = false;
  // The percent-encoded path routing works on: a view of rawPath or path
  // where one of them is it, else written into `room`.
  std::string_view escapedPath(std::string& room) const;
  std::string escapedPath() const {
    std::string room;
    return std::string(escapedPath(room));
  }
  bool is(Method m) const { return methodId == m; }
  bool atLeast(int major, int minor) const {
    return protoMajor > major || (protoMajor == major && protoMinor >= minor);
  }
};

// `path` with every byte outside letters, digits and "-._~$&+,/:;=@" as %XX.
std::string escapePath(std::string_view path);
// True when escapePath would leave every byte of `path` as it is: such a
// received path is its own decoding, in the usual spelling.
bool isPlainPath(std::string_view path);
// The received path text when it is a valid encoding of `decoded` that
// escapePath would not produce; else empty.
std::string rawPathFor(std::string_view received, std::string_view decoded);

}  // namespace sitebox::http
