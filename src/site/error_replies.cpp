#include "site/error_replies.h"

#include <cstring>

#include "text/byte_set.h"
#include "text/percent_encode.h"

namespace sitebox::site {

ErrorReply errorReplyFor(OpenErrorKind kind) {
  switch (kind) {
    case OpenErrorKind::notFound:
    case OpenErrorKind::unsafePath:
      return {"404 page not found", 404};
    case OpenErrorKind::permissionDenied:
      return {"403 Forbidden", 403};
    case OpenErrorKind::none:
    case OpenErrorKind::other:
      break;
  }
  return {"500 Internal Server Error", 500};
}

namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// The body is the text and a line feed, appended at once so that it stays
// one block. The texts are a line long: they are put together on the stack
// rather than in an allocated string.
void appendLine(http::Reply& response, std::string_view text) {
  char line[256];
  if (text.size() < sizeof line) {
    std::memcpy(line, text.data(), text.size());
    line[text.size()] = '\n';
    response.append(std::string_view(line, text.size() + 1));
    return;
  }
  std::string body;
  body.reserve(text.size() + 1);
  body += text;
  body += '\n';
  response.append(body);
}

// The two fields of a plain-text error, put together once. Never destroyed,
// so no reply made while the program ends outlives them.
const http::HeaderMap& plainTextFields() {
  static const http::HeaderMap* const fields = [] {
    auto* m = new http::HeaderMap;
    m->add("Content-Type", kPlainText);
    m->add("X-Content-Type-Options", "nosniff");
    return m;
  }();
  return *fields;
}

}  // namespace

void sendErrorReply(http::Reply& response, std::string_view text, int status) {
  http::HeaderMap& header = response.header();
  header.del("Content-Length");
  header.setAll(plainTextFields());
  response.writeStatus(status);
  appendLine(response, text);
}

void sendSiteErrorReply(http::Reply& response, std::string_view text, int status) {
  http::HeaderMap& header = response.header();
  header.del("Cache-Control");
  header.del("Content-Encoding");
  header.del("Etag");
  header.del("Last-Modified");
  sendErrorReply(response, text, status);
}

std::string localRedirectLocation(std::string_view target, std::string_view rawQuery) {
  // The target is decoded text and is sent as such (a space stays a space),
  // except for the bytes that would make a browser ask for another URL: "?"
  // and "#" would start a query or fragment, "%" an escape, "\" is read as
  // "/", and control bytes are dropped or refused. A first segment holding
  // ":" would read as a scheme, so it gets "./" in front.
  static constexpr auto kKept = text::without(text::byteRange(0x20, 0xFF), "?#%\\\x7F");
  std::string out;
  out.reserve(target.size() + rawQuery.size() + 3);
  std::string_view firstSegment = target.substr(0, target.find('/'));
  if (firstSegment.find(':') != std::string_view::npos) out += "./";
  text::appendPercentEncoded(out, target, kKept, text::HexCase::upper);
  if (!rawQuery.empty()) {
    out += '?';
    out += rawQuery;
  }
  return out;
}

void sendLocalRedirect(http::Reply& response, const http::RequestInfo& request, std::string_view target) {
  response.header().set("Location", localRedirectLocation(target, request.rawQuery));
  response.writeStatus(301);
}

}  // namespace sitebox::site
