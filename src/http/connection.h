// One accepted connection: reads its requests one after another, runs the
// handler for each and frames the replies (RFC 9112).
#pragma once

#include <cstddef>
#include <memory>

#include "http/handler.h"
#include "platform/socket_send.h"

namespace sitebox::http {

// Serves the connection on its socket's io_context until it closes; the
// connection owns itself and is freed when it ends. Failures of the handler
// are contained there: logged, and only this connection ends. Call it from
// any thread: it hands the connection to its io_context's thread.
void startConnection(platform::Socket socket, std::shared_ptr<Handler> handler);

// How many connections started on `context` are open now.
std::size_t openConnections(asio::io_context& context);

}  // namespace sitebox::http
