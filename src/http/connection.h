// One accepted connection: reads its requests one after another, has the
// handler decide each reply, frames and sends it (RFC 9112).
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstddef>

#include "http/handler.h"
#include "http/transport.h"
#include "platform/socket_send.h"

namespace sitebox::http {

// Serves `socket` on its io_context until the connection closes. `open`
// counts the connections of that io_context: it is one more from now until
// the connection has closed. Call it from any thread. A failure to set the
// connection up (out of memory) is thrown here, with `open` as it was; once
// started, nothing the connection does can end anything but itself.
void startConnection(platform::Socket socket, Handler& handler, std::atomic<std::size_t>& open);

// The whole life of a connection over `transport`; returns once it is over.
// Exposed so that tests can run it over transports of their own.
asio::awaitable<void> serveConnection(Transport& transport, Handler& handler);

}  // namespace sitebox::http
