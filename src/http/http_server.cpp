#include "http/http_server.h"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#include "http/connection.h"
#include "http/service_log.h"
#include "platform/socket_send.h"
#include "platform/system.h"

namespace sitebox::http {

namespace {

using asio::ip::tcp;

// One io_context per hardware thread, each run by its own thread; a
// connection stays on the one it was given for its whole life.
struct Worker {
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
};

std::vector<Worker*> startWorkers() {
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  std::vector<Worker*> workers;
  for (unsigned i = 0; i < n; ++i) {
    // Never destroyed: after an accept failure the process prompts and
    // exits while these threads may still be serving.
    auto* w = new Worker;
    std::thread([w] { w->context.run(); }).detach();
    workers.push_back(w);
  }
  return workers;
}

// A connection goes to the worker of the processor that took it in (see
// pickWorker): the connections of one client thread then share a worker,
// and a worker's replies wake one client thread rather than all of them.
// Measured with a two-thread client: a fifth to a quarter more small
// replies a second than dealing connections out in turn.
Worker* workerFor(const std::vector<Worker*>& workers, std::size_t cpu) {
  std::vector<std::size_t> open;
  open.reserve(workers.size());
  for (Worker* w : workers) open.push_back(openConnections(w->context));
  return workers[pickWorker(open, cpu)];
}

// The next connection, on the context of the worker that is to serve it;
// `next` is the worker whose turn it is where the system does not say
// which processor took the connection in.
platform::Socket acceptNext(tcp::acceptor& acceptor, asio::io_context& holder, const std::vector<Worker*>& workers,
                            std::size_t next, std::error_code& ec) {
  if constexpr (platform::kKnowsIncomingCpu) {
    tcp::socket held(holder);
    acceptor.accept(held, ec);
    Worker* w = workers[next];
    if (!ec) {
      const int cpu = platform::incomingCpu(held.native_handle());
      if (cpu >= 0) w = workerFor(workers, static_cast<std::size_t>(cpu));
    }
    platform::Socket socket(w->context);
    if (!ec) {
      const tcp::socket::native_handle_type handle = held.release(ec);
      if (!ec) {
        socket.assign(tcp::v4(), handle, ec);
        if (ec) platform::closeNativeSocket(handle);
      }
    }
    return socket;
  } else {
    platform::Socket socket(workers[next]->context);
    acceptor.accept(socket, ec);
    return socket;
  }
}

bool isTemporary(const std::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
         ec == asio::error::interrupted || ec == asio::error::no_descriptors || ec == asio::error::timed_out ||
         ec == std::errc::too_many_files_open_in_system || ec == asio::error::no_buffer_space;
}

std::string formatDelay(std::chrono::milliseconds d) {
  // Appends only: g++ 12 -O3 reports a false -Wrestrict on string operator+.
  std::string out = std::to_string(d.count() % 1000 == 0 ? d.count() / 1000 : d.count());
  out.append(d.count() % 1000 == 0 ? "s" : "ms");
  return out;
}

}  // namespace

std::size_t pickWorker(std::span<const std::size_t> open, std::size_t cpu) {
  const std::size_t preferred = cpu % open.size();
  const std::size_t least = static_cast<std::size_t>(std::min_element(open.begin(), open.end()) - open.begin());
  // A client whose connections all come from one processor gets them spread.
  const std::size_t slack = std::max<std::size_t>(8, open[least] / 2);
  return open[preferred] <= open[least] + slack ? preferred : least;
}

HttpServer::HttpServer(std::string address, std::shared_ptr<Handler> handler)
    : address_(std::move(address)), handler_(std::move(handler)) {}

std::string HttpServer::listenAndServe() {
  const std::string prefix = "listen tcp " + address_ + ": ";
  const std::size_t colon = address_.rfind(':');
  std::error_code ec;
  const auto ip = asio::ip::make_address_v4(address_.substr(0, colon == std::string::npos ? 0 : colon), ec);
  if (ec || colon == std::string::npos) return prefix + "socket: " + platform::errorMessage(ec);
  unsigned long portNumber = 0;
  for (char c : address_.substr(colon + 1)) portNumber = portNumber * 10 + static_cast<unsigned long>(c - '0');
  const auto port = static_cast<unsigned short>(portNumber);

  asio::io_context context{1};
  tcp::acceptor acceptor(context);
  // Step by step: the acceptor's all-in-one constructor would set
  // SO_REUSEADDR, which on Windows lets a second server take the port.
  acceptor.open(tcp::v4(), ec);
  if (ec) return prefix + "socket: " + platform::errorMessage(ec);
  platform::prepareListener(acceptor.native_handle());
  acceptor.bind(tcp::endpoint(ip, port), ec);
  if (ec) return prefix + "bind: " + platform::errorMessage(ec);
  acceptor.listen(INT_MAX, ec);
  if (ec) return prefix + "listen: " + platform::errorMessage(ec);
  // Without this Asio retries aborted connections silently.
  acceptor.set_option(asio::socket_base::enable_connection_aborted(true), ec);

  const std::vector<Worker*> workers = startWorkers();
  std::size_t next = 0;
  std::chrono::milliseconds delay{0};
  while (true) {
    platform::Socket socket = acceptNext(acceptor, context, workers, next, ec);
    if (ec) {
      const std::string text = "accept tcp " + address_ + ": " + platform::errorMessage(ec);
      if (!isTemporary(ec)) return text;
      delay = delay.count() == 0 ? std::chrono::milliseconds(5) : std::min(delay * 2, std::chrono::milliseconds(1000));
      ServiceLog::print("http: Accept error: " + text + "; retrying in " + formatDelay(delay));
      std::this_thread::sleep_for(delay);
      continue;
    }
    delay = std::chrono::milliseconds(0);
    next = (next + 1) % workers.size();
    socket.set_option(tcp::no_delay(true), ec);
    platform::setKeepAlive(socket.native_handle());
    startConnection(std::move(socket), handler_);
  }
}

}  // namespace sitebox::http
