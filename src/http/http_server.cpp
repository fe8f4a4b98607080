#include "http/http_server.h"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <climits>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "http/connection.h"
#include "http/service_log.h"
#include "platform/listener.h"
#include "platform/socket.h"
#include "platform/system.h"

namespace sitebox::http {

namespace {

using asio::ip::tcp;

// Writes the service-log line that `line()` builds, or nothing when even
// that line cannot be had: it is written where nothing may be thrown.
template <typename Line>
void logQuietly(Line line) noexcept {
  try {
    ServiceLog::print(line());
  } catch (...) {
  }
}

// One io_context per hardware thread, each run by its own thread; a
// connection stays on the one it was given for its whole life.
struct Worker {
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  WorkerConnections connections{context.get_executor()};
};

// Runs a worker's event loop for the life of the process. Connections
// contain their own failures; should Asio itself still throw from a handler
// (out of memory while it hands a result back), the failure is logged and
// the loop goes on with the other connections.
void runWorker(Worker* w) noexcept {
  while (true) {
    try {
      w->context.run();
      return;
    } catch (const std::exception& e) {
      logQuietly([&] { return "http: worker thread failed: " + std::string(e.what()); });
    } catch (...) {
      logQuietly([] { return std::string("http: worker thread failed: unknown failure"); });
    }
  }
}

// Starts one worker per hardware thread, or as many as the system allows:
// a worker that cannot be had (no memory, no thread) is logged, and the
// service runs on those started before it. None at all is an error.
std::vector<Worker*> startWorkers(std::error_code& failure) {
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  std::vector<Worker*> workers;
  workers.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    // Never destroyed once its thread runs: after an accept failure the
    // process prompts and exits while these threads may still be serving.
    Worker* w = nullptr;
    try {
      w = new Worker;
      std::thread(runWorker, w).detach();
    } catch (const std::system_error& e) {
      failure = e.code();
    } catch (const std::bad_alloc&) {
      failure = std::make_error_code(std::errc::not_enough_memory);
    }
    if (failure) {
      delete w;  // no thread holds it
      break;
    }
    workers.push_back(w);
  }
  if (failure && !workers.empty()) {
    logQuietly([&] {
      return "http: started " + std::to_string(workers.size()) + " of " + std::to_string(n) +
             " worker threads: " + platform::errorMessage(failure);
    });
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
      // Until a socket object owns the descriptor, it is closed here however
      // the hand-over ends, a thrown failure included.
      struct Unowned {
        tcp::socket::native_handle_type handle;
        bool owned = false;
        ~Unowned() {
          if (!owned) platform::closeNativeSocket(handle);
        }
      } unowned{handle};
      worker = &chooseWorker(handle, *worker);
      socket.emplace(worker->context);
      socket->assign(tcp::v4(), handle, ec);
      if (ec) return ec;
      unowned.owned = true;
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
    startConnection(std::move(*socket), peer, handler_, worker->connections);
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
    for (std::size_t i = 0; i < workers_.size(); ++i) open_[i] = workers_[i]->connections.count.open();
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
    std::error_code ec;
    try {
      ec = listener.takeConnection(listenerFailed);
    } catch (const std::system_error& e) {
      // Setting a connection up failed (its socket is closed by then): that
      // costs the one connection, whatever the error says.
      ec = e.code();
      listenerFailed = false;
    } catch (const std::bad_alloc&) {
      ec = std::make_error_code(std::errc::not_enough_memory);
      listenerFailed = false;
    }
    if (!ec) {
      delay = std::chrono::milliseconds(0);
      continue;
    }
    if (listenerFailed) return "accept tcp " + std::string(address) + ": " + platform::errorMessage(ec);
    delay = delay.count() == 0 ? std::chrono::milliseconds(5) : std::min(delay * 2, std::chrono::milliseconds(1000));
    logQuietly([&] {
      std::string text = "http: Accept error: accept tcp ";
      text.append(address).append(": ").append(platform::errorMessage(ec));
      return text.append("; retrying in ").append(formatDelay(delay));
    });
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

  // Without memory or threads for even one worker, the start fails as a
  // failed bind does, with the reason.
  std::error_code failure;
  std::optional<SocketListener> listener;
  try {
    std::vector<Worker*> workers = startWorkers(failure);
    if (!workers.empty()) listener.emplace(acceptor, std::move(workers), *handler_);
  } catch (const std::bad_alloc&) {
    failure = std::make_error_code(std::errc::not_enough_memory);
  }
  if (!listener) return prefix + "worker threads: " + platform::errorMessage(failure);
  return acceptLoop(*listener, address_, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

}  // namespace sitebox::http
