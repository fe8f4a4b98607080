#include "http/http_server.h"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <climits>
#include <new>
#include <optional>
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
  std::atomic<std::size_t> open{0};
};

std::vector<Worker*> startWorkers() {
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  std::vector<Worker*> workers;
  for (unsigned i = 0; i < n; ++i) {
    // Never destroyed: after an accept failure the process prompts and
    // exits while these threads may still be serving.
    auto* w = new Worker;
    std::thread([w] {
      // Connections contain their own failures. Should Asio itself still
      // throw from a handler (out of memory while it hands a result back),
      // the loop goes on with the other connections.
      while (true) {
        try {
          w->context.run();
          return;
        } catch (...) {
        }
      }
    }).detach();
    workers.push_back(w);
  }
  return workers;
}

// Accepts on the listening socket, and starts each connection on a worker.
class SocketListener final : public Listener {
 public:
  SocketListener(tcp::acceptor& acceptor, std::vector<Worker*> workers, Handler& handler)
      : acceptor_(acceptor), workers_(std::move(workers)), open_(workers_.size()), handler_(handler) {}

  std::error_code takeConnection(bool& listenerFailed) override {
    listenerFailed = false;
    std::error_code ec;
    Worker* worker = workers_[next_ = (next_ + 1) % workers_.size()];
    std::optional<platform::Socket> socket;
    tcp::endpoint peer;
    if constexpr (platform::kAcceptsNatively) {
      // Accepted first, so that the processor that took it in can choose
      // the worker; that worker's event loop then takes the socket over,
      // which it may refuse when the system is short of memory.
      platform::AcceptedSocket accepted;
      ec = platform::acceptNatively(acceptor_.native_handle(), accepted);
      if (ec) {
        listenerFailed = isListenerFailure(ec);
        return ec;
      }
      const auto handle = static_cast<tcp::socket::native_handle_type>(accepted.handle);
      worker = &chooseWorker(handle, *worker);
      socket.emplace(worker->context);
      socket->assign(tcp::v4(), handle, ec);
      if (ec) {
        platform::closeNativeSocket(handle);
        return ec;
      }
      peer = accepted.peer;
    } else {
      // Accepted straight onto the worker's event loop: elsewhere a socket
      // cannot leave the loop it first joined.
      socket.emplace(worker->context);
      acceptor_.accept(*socket, peer, ec);
      if (ec) {
        listenerFailed = isListenerFailure(ec);
        return ec;
      }
    }
    platform::configureAccepted(socket->native_handle());
    try {
      startConnection(std::move(*socket), peer, handler_, worker->open);
    } catch (const std::bad_alloc&) {
      return std::make_error_code(std::errc::not_enough_memory);
    } catch (const std::system_error& e) {
      return e.code();
    }
    return {};
  }

 private:
  // A connection goes to the worker of the processor that took it in (see
  // pickWorker): the connections of one client thread then share a worker,
  // and a worker's replies wake one client thread rather than all of them.
  // Where the system does not tell the processor, they are dealt out in turn.
  Worker& chooseWorker(tcp::socket::native_handle_type accepted, Worker& inTurn) {
    const int cpu = platform::incomingCpu(accepted);
    if (cpu < 0) return inTurn;
    for (std::size_t i = 0; i < workers_.size(); ++i) open_[i] = workers_[i]->open.load(std::memory_order_relaxed);
    return *workers_[pickWorker(open_, static_cast<std::size_t>(cpu))];
  }

  tcp::acceptor& acceptor_;
  std::vector<Worker*> workers_;
  std::vector<std::size_t> open_;  // the workers' open connections, read anew for each choice
  Handler& handler_;
  std::size_t next_ = 0;
};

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

bool isListenerFailure(const std::error_code& ec) {
  return ec == asio::error::bad_descriptor || ec == asio::error::not_socket || ec == asio::error::invalid_argument ||
         ec == asio::error::fault;
}

std::string acceptLoop(Listener& listener, std::string_view address, const Sleep& sleep) {
  std::chrono::milliseconds delay{0};
  while (true) {
    bool listenerFailed = false;
    const std::error_code ec = listener.takeConnection(listenerFailed);
    if (!ec) {
      delay = std::chrono::milliseconds(0);
      continue;
    }
    std::string text = "accept tcp ";
    text.append(address).append(": ").append(platform::errorMessage(ec));
    if (listenerFailed) return text;
    delay = delay.count() == 0 ? std::chrono::milliseconds(5) : std::min(delay * 2, std::chrono::milliseconds(1000));
    ServiceLog::print("http: Accept error: " + text + "; retrying in " + formatDelay(delay));
    sleep(delay);
  }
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
  platform::openListener(acceptor, ec);
  if (ec) return prefix + "socket: " + platform::errorMessage(ec);
  acceptor.bind(tcp::endpoint(ip, port), ec);
  if (ec) return prefix + "bind: " + platform::errorMessage(ec);
  acceptor.listen(INT_MAX, ec);
  if (ec) return prefix + "listen: " + platform::errorMessage(ec);
  // Without this Asio retries aborted connections silently.
  acceptor.set_option(asio::socket_base::enable_connection_aborted(true), ec);

  SocketListener listener(acceptor, startWorkers(), *handler_);
  return acceptLoop(listener, address_, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

}  // namespace sitebox::http
