// Placeholder until routing is built.
#include "http/router.h"

#include <mutex>

namespace sitebox::http {
std::string cleanRoutePath(std::string_view path) { return std::string(path); }
asio::awaitable<void> sendRedirect(ResponseSink&, const RequestInfo&, std::string_view, int) { co_return; }
void Router::register_(std::string pattern, std::shared_ptr<Handler> handler) {
  std::unique_lock lock(lock_);
  routes_.emplace_back(std::move(pattern), std::move(handler));
}
asio::awaitable<void> Router::dispatch(const RequestInfo& request, ResponseSink& response) {
  std::shared_ptr<Handler> h;
  {
    std::shared_lock lock(lock_);
    if (!routes_.empty()) h = routes_.front().second;
  }
  if (h) co_await h->serve(request, response);
}
}  // namespace sitebox::http
