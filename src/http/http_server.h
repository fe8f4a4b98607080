#pragma once

#include <memory>
#include <string>
#include <system_error>

#include "http/handler.h"

namespace sitebox::http {

// The listener on `address` and the connections it accepts.
class HttpServer {
 public:
  HttpServer(std::string address, std::shared_ptr<Handler> handler);
  // Binds, then serves on the calling thread; returns only on failure, with
  // the text "listen tcp ADDRESS: STEP: MESSAGE" (or "accept tcp ...").
  std::string listenAndServe();

 private:
  std::string address_;
  std::shared_ptr<Handler> handler_;
};

}  // namespace sitebox::http
