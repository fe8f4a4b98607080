#include "site/error_replies.h"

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

void sendErrorReply(http::Reply& response, std::string_view text, int status) {
  http::HeaderMap& header = response.header();
  header.del("Content-Length");
  header.set("Content-Type", "text/plain; charset=utf-8");
  header.set("X-Content-Type-Options", "nosniff");
  response.writeStatus(status);
  std::string body;
  body.reserve(text.size() + 1);
  body += text;
  body += '\n';
  response.append(body);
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
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(target.size() + rawQuery.size() + 3);
  std::string_view firstSegment = target.substr(0, target.find('/'));
  if (firstSegment.find(':') != std::string_view::npos) out += "./";
  for (char c : target) {
    auto b = static_cast<unsigned char>(c);
    if (c == '?' || c == '#' || c == '%' || c == '\\' || b < 0x20 || b == 0x7F) {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    } else {
      out += c;
    }
  }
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
