// Placeholder until the error replies are built.
#include "site/error_replies.h"

namespace sitebox::site {
asio::awaitable<void> sendErrorReply(http::ResponseSink&, std::string_view, int) { co_return; }
asio::awaitable<void> sendSiteErrorReply(http::ResponseSink&, std::string_view, int) { co_return; }
asio::awaitable<void> sendLocalRedirect(http::ResponseSink&, const http::RequestInfo&, std::string_view) {
  co_return;
}
}  // namespace sitebox::site
