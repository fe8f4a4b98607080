// One accepted connection: reads its requests one after another, runs the
// handler for each and frames the replies (RFC 9112).
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>

#include "http/handler.h"

namespace sitebox::http {

// Serves the connection until it closes. Failures of the handler are
// contained here: logged, and only this connection ends.
asio::awaitable<void> serveConnection(asio::ip::tcp::socket socket, std::shared_ptr<Handler> handler);

}  // namespace sitebox::http
