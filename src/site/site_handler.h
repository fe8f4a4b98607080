#pragma once

#include <string>

#include "http/handler.h"

namespace sitebox::site {

// The handler behind the route "/": maps request paths onto the site folder.
class SiteHandler final : public http::Handler {
 public:
  explicit SiteHandler(std::string root);
  asio::awaitable<void> serve(const http::RequestInfo& request, http::ResponseSink& response) override;

 private:
  std::string root_;
};

}  // namespace sitebox::site
