#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "http/handler.h"

namespace sitebox::http {

// The worker for a connection that processor `cpu` took in, given how many
// connections each worker has open: the processor's own worker while the
// loads stay near each other, else the least busy one.
std::size_t pickWorker(std::span<const std::size_t> open, std::size_t cpu);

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
