// One parsed request as the router and the handlers see it.
#pragma once

#include <cstdint>
#include <string>

#include "http/header_map.h"

namespace sitebox::http {

struct RequestInfo {
  std::string method;
  std::string target;
  std::string path;      // percent-decoded
  std::string rawPath;   // the received path when it is a valid but non-default encoding
  std::string rawQuery;  // after the first "?", undecoded
  std::string targetHost;
  std::string proto;
  int protoMajor = 1;
  int protoMinor = 1;
  std::string host;
  HeaderMap header;  // every request field except Host
  std::int64_t contentLength = 0;  // -1 when chunked
  bool closeRequested = false;
  std::string remoteAddress;

  // The percent-encoded path routing works on.
  std::string escapedPath() const;
};

}  // namespace sitebox::http
