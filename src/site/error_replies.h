// The site's error and redirect replies.
#pragma once

#include <string>
#include <string_view>

#include "http/request_info.h"
#include "http/reply.h"
#include "site/site_file_system.h"

namespace sitebox::site {

struct ErrorReply {
  std::string_view text;
  int status = 500;
};

// The one place where a failed open or status read becomes a reply.
ErrorReply errorReplyFor(OpenErrorKind kind);

// Plain-text error: drops Content-Length, sets the type and nosniff, sends
// the status and the text with a line feed.
void sendErrorReply(http::Reply& response, std::string_view text, int status);
// The same after dropping the fields that described a file reply.
void sendSiteErrorReply(http::Reply& response, std::string_view text, int status);

// The Location of a local redirect: the relative target built from a decoded
// path, with only the bytes a browser would read differently encoded, then
// "?" and the raw query when there is one.
std::string localRedirectLocation(std::string_view target, std::string_view rawQuery);
// 301 to the relative target, no body and no Content-Type.
void sendLocalRedirect(http::Reply& response, const http::RequestInfo& request, std::string_view target);

}  // namespace sitebox::site
