// A connection over a real loopback socket: it serves requests that arrive
// after it went idle, pipelined ones, contains a failing handler, and frees
// itself when the peer goes.
#include "http/connection.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace sitebox::http {
namespace {

using asio::ip::tcp;

class EchoHandler final : public Handler {
 public:
  asio::awaitable<void> serve(const RequestInfo& request, ResponseSink& response) override {
    if (request.target == "/boom") throw std::runtime_error("boom");
    const std::string body = request.method + " " + request.target + " from " + request.remoteAddress;
    response.header().set("Content-Length", std::to_string(body.size()));
    co_await response.write(body);
  }
};

class ConnectionTest : public ::testing::Test {
 protected:
  // Serves on this thread while `client` runs on a thread of its own. As in
  // the service, whose threads never end, the thread that serves outlives
  // the test: MinGW's thread-exit destructors of thread_local objects (the
  // per-thread pools) cannot be relied on.
  void serveWhile(const std::function<void()>& client) {
    std::thread t([&] {
      client();
      server_.stop();
    });
    server_.run();
    t.join();
  }

  tcp::socket connect() {
    tcp::socket client(client_);
    client.connect(acceptor_.local_endpoint());
    platform::Socket accepted(server_);
    acceptor_.accept(accepted);
    startConnection(std::move(accepted), handler_);
    return client;
  }

  // The body of the next reply; "" when none came.
  static std::string reply(tcp::socket& client, std::string& pending) {
    std::error_code ec;
    std::size_t headEnd;
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!readMore(client, pending, ec)) return "";
    }
    const std::size_t at = pending.find("Content-Length: ");
    if (at == std::string::npos || at > headEnd) return "";
    const std::size_t length = std::stoul(pending.substr(at + 16));
    while (pending.size() < headEnd + 4 + length) {
      if (!readMore(client, pending, ec)) return "";
    }
    std::string body = pending.substr(headEnd + 4, length);
    pending.erase(0, headEnd + 4 + length);
    return body;
  }

  static bool readMore(tcp::socket& client, std::string& pending, std::error_code& ec) {
    char buf[4096];
    const std::size_t n = client.read_some(asio::buffer(buf), ec);
    pending.append(buf, n);
    return n > 0;
  }

  static bool closedByServer(tcp::socket& client) {
    std::string rest;
    std::error_code ec;
    while (readMore(client, rest, ec)) {
    }
    return rest.empty() && (ec == asio::error::eof || ec == asio::error::connection_reset);
  }

  static std::string localName(const tcp::socket& client) {
    const tcp::endpoint e = client.local_endpoint();
    return e.address().to_string() + ":" + std::to_string(e.port());
  }

  // Every connection holds the handler; a freed connection has let it go.
  bool connectionsFreed() {
    for (int i = 0; i < 500 && handler_.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return handler_.use_count() == 1;
  }

  asio::io_context server_{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard_{server_.get_executor()};
  asio::io_context client_;
  tcp::acceptor acceptor_{client_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
  std::shared_ptr<Handler> handler_ = std::make_shared<EchoHandler>();
};

TEST_F(ConnectionTest, ServesAfterIdlePausesAndPipelinedRequestsThenFreesItself) {
  serveWhile([&] {
    tcp::socket client = connect();
    const std::string from = " from " + localName(client);
    std::string pending;
    // Each request finds the connection idle: the first on a fresh one, then
    // one request a time with pauses, then one split across two sends.
    for (const char* target : {"/a", "/b", "/c"}) {
      asio::write(client, asio::buffer("GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
      EXPECT_EQ(reply(client, pending), "GET " + std::string(target) + from);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    asio::write(client, asio::buffer(std::string("GE")));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    asio::write(client, asio::buffer(std::string("T /split HTTP/1.1\r\nHost: x\r\n\r\n")));
    EXPECT_EQ(reply(client, pending), "GET /split" + from);
    // Three in one segment: all answered, in order, before the next wait.
    asio::write(client, asio::buffer(std::string("GET /1 HTTP/1.1\r\nHost: x\r\n\r\nHEAD /2 HTTP/1.1\r\nHost: x\r\n\r\n"
                                                 "POST /3 HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok")));
    EXPECT_EQ(reply(client, pending), "GET /1" + from);
    const std::size_t headEnd = [&] {
      std::error_code ec;
      while (pending.find("\r\n\r\n") == std::string::npos && readMore(client, pending, ec)) {
      }
      return pending.find("\r\n\r\n");
    }();
    ASSERT_NE(headEnd, std::string::npos);
    pending.erase(0, headEnd + 4);  // HEAD: no body
    EXPECT_EQ(reply(client, pending), "POST /3" + from);
    client.close();
    EXPECT_TRUE(connectionsFreed());
  });
}

TEST_F(ConnectionTest, FailingHandlerIsLoggedWithItsRequestAndEndsOnlyItsConnection) {
  serveWhile([&] {
    tcp::socket other = connect();
    tcp::socket client = connect();
    std::string pending;
    asio::write(client, asio::buffer(std::string("GET /fine HTTP/1.1\r\nHost: x\r\n\r\n")));
    EXPECT_EQ(reply(client, pending), "GET /fine from " + localName(client));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    ::testing::internal::CaptureStderr();
    asio::write(client, asio::buffer(std::string("GET /boom HTTP/1.1\r\nHost: x\r\n\r\n")));
    EXPECT_TRUE(closedByServer(client));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(" http: panic serving " + localName(client) +
                       ": boom\nexception of type std::runtime_error\nwhile serving: GET /boom HTTP/1.1\n"),
              std::string::npos)
        << log;

    std::string otherPending;
    asio::write(other, asio::buffer(std::string("GET /still HTTP/1.1\r\nHost: x\r\n\r\n")));
    EXPECT_EQ(reply(other, otherPending), "GET /still from " + localName(other));
    other.close();
    client.close();
    EXPECT_TRUE(connectionsFreed());
  });
}

}  // namespace
}  // namespace sitebox::http
