// One accepted connection: reads its requests one after another, has the
// handler decide each reply, frames and sends it (RFC 9112), and ends the
// connection without destroying what it sent.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstddef>

#include "http/handler.h"
#include "http/input.h"
#include "http/lingering_close.h"
#include "http/transport.h"
#include "platform/awaitable.h"
#include "platform/socket.h"

namespace sitebox::http {

// Serves `socket`, connected to `peer`, on its io_context until the
// connection closes; a connection that ends lingering is handed to
// `lingering`, which belongs to the same io_context. `open` counts the
// connections of that io_context: it is one more from now until the
// connection is handed on or closed. Call it from any thread. A failure to
// set the connection up (out of memory) is thrown here, and the socket is
// closed; once started, nothing the connection does can end anything but
// itself.
void startConnection(platform::Socket socket, const asio::ip::tcp::endpoint& peer, Handler& handler,
                     std::atomic<std::size_t>& open, LingeringCloses& lingering);

// What a connection keeps from one request to the next.
struct ConnectionState {
  Transport& io;
  Handler& handler;
  Input in;
  bool servedAny = false;
  bool afterPost = false;  // the last request was a POST
};

// How a busy period leaves its connection.
enum class End {
  idle,     // every request so far answered: wait for the next
  close,    // closed at once: nothing more can come from the peer, or reach it
  linger,   // closed lingering (see LingeringCloses): the peer may still send
};

// A busy period: serves the requests that the bytes which have come bring,
// one after another, and tells how the connection goes on. Exposed so that
// tests can run it over transports of their own.
platform::Awaitable<End> serveBusyPeriod(ConnectionState& c);

}  // namespace sitebox::http
