// The HTML listing of a folder without an index page.
#pragma once

#include <asio/awaitable.hpp>

#include "http/request_info.h"
#include "http/response_sink.h"
#include "site/site_entry.h"

namespace sitebox::site {

asio::awaitable<void> sendDirectoryListing(http::ResponseSink& response, const http::RequestInfo& request,
                                           SiteEntry& directory, const EntryInfo& info);

}  // namespace sitebox::site
