// The route table: one pattern, "/", in this program.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"

namespace sitebox::http {

// Lexical cleaning of a URL path for routing: "/a/../b" -> "/b"; keeps a trailing "/".
std::string cleanRoutePath(std::string_view path);

asio::awaitable<void> sendRedirect(ResponseSink& response, const RequestInfo& request,
                                   std::string_view location, int status);

class Router final : public Handler {
 public:
  void register_(std::string pattern, std::shared_ptr<Handler> handler);
  asio::awaitable<void> dispatch(const RequestInfo& request, ResponseSink& response);
  asio::awaitable<void> serve(const RequestInfo& request, ResponseSink& response) override {
    return dispatch(request, response);
  }

 private:
  mutable std::shared_mutex lock_;
  std::vector<std::pair<std::string, std::shared_ptr<Handler>>> routes_;
};

}  // namespace sitebox::http
