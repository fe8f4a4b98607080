// Placeholder until the listing is built.
#include "site/directory_listing.h"

namespace sitebox::site {
asio::awaitable<void> sendDirectoryListing(http::ResponseSink&, const http::RequestInfo&, SiteEntry&,
                                           const EntryInfo&) {
  co_return;
}
}  // namespace sitebox::site
