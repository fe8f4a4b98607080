// Sends one opened regular file as the reply to one request.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string_view>

#include "http/request_info.h"
#include "http/response_sink.h"
#include "platform/files.h"
#include "site/site_entry.h"

namespace sitebox::site {

asio::awaitable<void> deliverContent(http::ResponseSink& response, const http::RequestInfo& request,
                                     std::string_view name, platform::Timestamp modTime,
                                     std::int64_t size, SiteEntry& content);

}  // namespace sitebox::site
