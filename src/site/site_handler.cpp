// Placeholder until path resolution is built.
#include "site/site_handler.h"

namespace sitebox::site {
SiteHandler::SiteHandler(std::string root) : root_(std::move(root)) {}
asio::awaitable<void> SiteHandler::serve(const http::RequestInfo&, http::ResponseSink&) { co_return; }
}  // namespace sitebox::site
