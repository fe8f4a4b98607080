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

// The connections of one worker thread, counted: for choosing the worker of
// a new connection, and for giving memory back after a burst.
class ConnectionCount {
 public:
  // A burst this large, once over, has its memory given back.
  static constexpr std::size_t kBurst = 64;

  std::size_t open() const { return open_.load(std::memory_order_relaxed); }
  // From any thread.
  void opened();
  // From the worker's thread. Once the connections open have fallen to a
  // quarter of a burst's peak, what the allocator holds free goes back to
  // the system: freed memory would otherwise stay with the process, and
  // its threads, however few connections follow.
  void closed();

 private:
  std::atomic<std::size_t> open_{0};
  std::atomic<std::size_t> peak_{0};  // the most open at once since memory was last given back
};

// What the connections of one worker thread share.
struct WorkerConnections {
  explicit WorkerConnections(platform::Executor executor) : lingering(executor) {}
  ConnectionCount count;
  LingeringCloses lingering;
};

// Serves `socket`, connected to `peer`, on the io_context of `worker` until
// the connection closes or is handed to the worker's lingering closes. It
// counts among the worker's connections until then. Call it from any
// thread. A failure to set the connection up (out of memory) is thrown
// here, and the socket is closed; once started, nothing the connection does
// can end anything but itself.
void startConnection(platform::Socket socket, const asio::ip::tcp::endpoint& peer, Handler& handler,
                     WorkerConnections& worker);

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
