#pragma once

#include <string>

#include "http/handler.h"
#include "site/site_file_system.h"

namespace sitebox::site {

// The handler behind the route "/": maps request paths onto the site folder
// and answers with a redirect, an error, a listing or a file.
class SiteHandler final : public http::Handler {
 public:
  explicit SiteHandler(std::string root);
  void serve(const http::RequestInfo& request, http::Reply& response) override;

 private:
  SiteFileSystem files_;
};

}  // namespace sitebox::site
