// Sends one opened regular file as the reply to one request: Last-Modified,
// the conditional fields, the Content-Type, byte ranges and the body.
#pragma once

#include <cstdint>
#include <string_view>

#include "http/request_info.h"
#include "http/reply.h"
#include "platform/files.h"
#include "site/conditional.h"
#include "site/site_entry.h"

namespace sitebox::site {

// The reply takes the content's file over (it is sent after this returns).
void deliverContent(http::Reply& response, const http::RequestInfo& request, std::string_view name,
                    platform::Timestamp modTime, std::int64_t size, SiteEntry& content);

// Sets Last-Modified to the time in whole seconds, unless the time is unknown.
void addLastModified(http::Reply& response, platform::Timestamp modTime);

// If-Modified-Since of the request against the time (GET and HEAD only).
ConditionResult testIfModifiedSince(const http::RequestInfo& request, platform::Timestamp modTime);

// 304 with no body and none of the fields that describe one.
void sendNotModifiedReply(http::Reply& response);

}  // namespace sitebox::site
