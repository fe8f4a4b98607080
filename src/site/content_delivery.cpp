// Placeholder until content delivery is built.
#include "site/content_delivery.h"

namespace sitebox::site {
asio::awaitable<void> deliverContent(http::ResponseSink&, const http::RequestInfo&, std::string_view,
                                     platform::Timestamp, std::int64_t, SiteEntry&) {
  co_return;
}
}  // namespace sitebox::site
