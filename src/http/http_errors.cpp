/*
 * Gives HttpError values the category and texts that let them travel as std::error_code.
 */
#include "http/http_errors.h"

#include <string>

namespace sitebox::http {

namespace {
class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "http"; }
  std::string message(int e) const override {
    switch (static_cast<HttpError>(e)) {
      case HttpError::bodyNotAllowed: return "http: request method or response status code does not allow body";
      case HttpError::contentLengthExceeded: return "http: wrote more than the declared Content-Length";
      case HttpError::badChunkedBody: return "http: malformed chunked request body";
      case HttpError::unexpectedEof: return "unexpected EOF";
      case HttpError::bodyAlreadySet: return "http: the reply body is already set";
    }
    // Reached for a number outside the enumeration, such as 0.
    return "http: unknown error";
  }
};
}  // namespace

const std::error_category& httpCategory() {
  // Error categories compare by address, so all codes must share this one object, built once on
  // the first call.
  static const Category c;
  return c;
}

}  // namespace sitebox::http
