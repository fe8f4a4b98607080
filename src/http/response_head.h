// The bytes of a response head: status line, fields, empty line.
#pragma once

#include <string>
#include <string_view>

#include "http/header_map.h"

namespace sitebox::http {

// The reason phrase this server writes after a status code.
std::string_view reasonPhrase(int code);

// Responses with these codes carry no body (RFC 9110 sections 15.2, 15.3.5, 15.4.5).
inline bool statusAllowsBody(int code) { return !((code >= 100 && code <= 199) || code == 204 || code == 304); }

// Fields the service adds after the handler's, each with one slot; empty = absent.
struct ExtraFields {
  std::string_view date, contentLength, connection, transferEncoding;
};

// Appends the head to `out`: the status line ("HTTP/1.1" or "HTTP/1.0"), the
// handler's fields in ascending byte order of name (values in order, blanks
// around each trimmed; the map holds only token names, and values with CR
// and LF already written as spaces), then the extra fields, then the empty
// line.
void serializeHead(std::string& out, bool http11, int status, const HeaderMap& fields, const ExtraFields& extra);

// formatHttpDate of the current time, computed at most once per second per thread.
std::string_view currentHttpDate();

}  // namespace sitebox::http
