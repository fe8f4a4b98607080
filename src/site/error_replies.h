// The site's error and redirect replies.
#pragma once

#include <asio/awaitable.hpp>
#include <string_view>

#include "http/request_info.h"
#include "http/response_sink.h"

namespace sitebox::site {

asio::awaitable<void> sendErrorReply(http::ResponseSink& response, std::string_view text, int status);
asio::awaitable<void> sendSiteErrorReply(http::ResponseSink& response, std::string_view text, int status);
asio::awaitable<void> sendLocalRedirect(http::ResponseSink& response, const http::RequestInfo& request,
                                        std::string_view target);

}  // namespace sitebox::site
