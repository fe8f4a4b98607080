#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "http/handler.h"

namespace sitebox::http {

// The worker for a connection that processor `cpu` took in, given how many
// connections each worker has open: the processor's own worker while the
// loads stay near each other, else the least busy one.
std::size_t pickWorker(std::span<const std::size_t> open, std::size_t cpu);

// Whether an accept error is the listening socket's own, after which no
// connection can ever be taken in. Every other failure (the peer gave up,
// too many handles in the process or the system, no memory) costs the one
// connection, never the server.
bool isListenerFailure(const std::error_code& ec);

// Where the accept loop takes connections from: the listening socket in
// the service; fakes that fail on purpose in tests.
class Listener {
 public:
  virtual ~Listener() = default;
  // Takes in one connection and starts serving it. On failure the
  // connection, if there was one, is closed; `listenerFailed` tells a
  // failure of the listening socket itself. Setting a connection up may
  // also throw (std::bad_alloc, std::system_error), with its socket closed.
  virtual std::error_code takeConnection(bool& listenerFailed) = 0;
};

using Sleep = std::function<void(std::chrono::milliseconds)>;

// Takes connections in until the listening socket itself fails, and gives
// that failure as "accept tcp ADDRESS: MESSAGE". Any other failure is
// logged with its retry delay (5 ms, doubled after each failure in a row,
// at most 1 s) and tried again after it; so is a failure thrown while a
// connection was set up, which never reaches the caller.
std::string acceptLoop(Listener& listener, std::string_view address, const Sleep& sleep);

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
