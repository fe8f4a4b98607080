// Errors of the HTTP service that are not the operating system's.
#pragma once

#include <system_error>
#include <type_traits>

namespace sitebox::http {

enum class HttpError {
  bodyNotAllowed = 1,     // "http: request method or response status code does not allow body"
  contentLengthExceeded,  // "http: wrote more than the declared Content-Length"
  badChunkedBody,         // malformed chunked request body (RFC 9112 section 7.1)
  unexpectedEof,          // the peer ended the stream inside a request body
  bodyAlreadySet,         // a reply body given as a file or a source, then given again
};

const std::error_category& httpCategory();
inline std::error_code make_error_code(HttpError e) { return {static_cast<int>(e), httpCategory()}; }

}  // namespace sitebox::http

template <>
struct std::is_error_code_enum<sitebox::http::HttpError> : std::true_type {};
