#pragma once

#include <asio/awaitable.hpp>

#include "http/request_info.h"
#include "http/response_sink.h"

namespace sitebox::http {

// A request handler: every outcome is a reply written to the sink.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual asio::awaitable<void> serve(const RequestInfo& request, ResponseSink& response) = 0;
};

}  // namespace sitebox::http
