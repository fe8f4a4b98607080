// A connection's whole life: over real loopback sockets (idle pauses,
// pipelining, a failing handler, a socket that takes a reply only bit by
// bit), and over a memory transport that fails the n-th operation of each
// kind, where every failure must end the connection cleanly with what was
// sent a prefix of the whole.
#include "http/connection.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "http/service_log.h"
#include "memory_transport.h"

namespace sitebox::http {
namespace {

namespace fs = std::filesystem;
using asio::ip::tcp;

class EchoHandler final : public Handler {
 public:
  void serve(const RequestInfo& request, Reply& response) override {
    if (request.target == "/boom") throw std::runtime_error("boom");
    const std::string body = request.method + " " + request.target;
    response.header().set("Content-Length", std::to_string(body.size()));
    response.append(body);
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
    tcp::endpoint peer;
    acceptor_.accept(accepted, peer);
    startConnection(std::move(accepted), peer, handler_, open_);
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

  // A connection counts as open until it has closed.
  bool connectionsClosed() {
    for (int i = 0; i < 500 && open_.load() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return open_.load() == 0;
  }

  asio::io_context server_{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard_{server_.get_executor()};
  asio::io_context client_;
  tcp::acceptor acceptor_{client_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
  EchoHandler handler_;
  std::atomic<std::size_t> open_{0};
};

TEST_F(ConnectionTest, ServesAfterIdlePausesAndPipelinedRequestsThenCloses) {
  serveWhile([&] {
    tcp::socket client = connect();
    std::string pending;
    // Each request finds the connection idle: the first on a fresh one, then
    // one request a time with pauses, then one split across two sends.
    for (const char* target : {"/a", "/b", "/c"}) {
      asio::write(client, asio::buffer("GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
      EXPECT_EQ(reply(client, pending), "GET " + std::string(target));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    asio::write(client, asio::buffer(std::string("GE")));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    asio::write(client, asio::buffer(std::string("T /split HTTP/1.1\r\nHost: x\r\n\r\n")));
    EXPECT_EQ(reply(client, pending), "GET /split");
    // Three in one segment: all answered, in order, before the next wait.
    asio::write(client, asio::buffer(std::string("GET /1 HTTP/1.1\r\nHost: x\r\n\r\nHEAD /2 HTTP/1.1\r\nHost: x\r\n\r\n"
                                                 "POST /3 HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok")));
    EXPECT_EQ(reply(client, pending), "GET /1");
    const std::size_t headEnd = [&] {
      std::error_code ec;
      while (pending.find("\r\n\r\n") == std::string::npos && readMore(client, pending, ec)) {
      }
      return pending.find("\r\n\r\n");
    }();
    ASSERT_NE(headEnd, std::string::npos);
    pending.erase(0, headEnd + 4);  // HEAD: no body
    EXPECT_EQ(reply(client, pending), "POST /3");
    client.close();
    EXPECT_TRUE(connectionsClosed());
  });
}

TEST_F(ConnectionTest, FailingHandlerIsLoggedWithItsRequestAndEndsOnlyItsConnection) {
  serveWhile([&] {
    tcp::socket other = connect();
    tcp::socket client = connect();
    std::string pending;
    asio::write(client, asio::buffer(std::string("GET /fine HTTP/1.1\r\nHost: x\r\n\r\n")));
    EXPECT_EQ(reply(client, pending), "GET /fine");

    ::testing::internal::CaptureStderr();
    asio::write(client, asio::buffer(std::string("GET /boom HTTP/1.1\r\nHost: x\r\n\r\n")));
    EXPECT_TRUE(closedByServer(client));
    ServiceLog::waitUntilWritten();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(" http: panic serving " + localName(client) +
                       ": boom\nexception of type std::runtime_error\nwhile serving: GET /boom HTTP/1.1\n"),
              std::string::npos)
        << log;

    std::string otherPending;
    asio::write(other, asio::buffer(std::string("GET /still HTTP/1.1\r\nHost: x\r\n\r\n")));
    EXPECT_EQ(reply(other, otherPending), "GET /still");
    other.close();
    client.close();
    EXPECT_TRUE(connectionsClosed());
  });
}

TEST(SocketTransport, WritesEveryPartWhateverTheSocketTakesAtOnce) {
  // More parts than one system call takes, more bytes than the socket's
  // buffers hold, to a peer that reads slowly: what the socket does not take
  // at once is waited for, from any place in any part, and nothing is lost.
  asio::io_context ctx;
  tcp::acceptor acceptor(ctx, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  tcp::socket client(ctx);
  client.connect(acceptor.local_endpoint());
  platform::Socket server(ctx);
  acceptor.accept(server);
  server.set_option(asio::socket_base::send_buffer_size(4096));
  client.set_option(asio::socket_base::receive_buffer_size(4096));
  std::vector<std::string> storage;
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    storage.push_back(std::string(static_cast<std::size_t>(1 + i * 997 % 30000), static_cast<char>('A' + i % 26)));
    expected += storage.back();
  }
  const std::vector<std::string_view> parts(storage.begin(), storage.end());
  const tcp::endpoint peer = server.remote_endpoint();
  SocketTransport transport(std::move(server), peer);
  std::error_code written = asio::error::operation_aborted;
  asio::co_spawn(ctx, [&]() -> platform::Awaitable<void> {
    written = co_await transport.write(parts, false);
  }, asio::detached);
  std::thread writer([&] { ctx.run(); });
  std::string got;
  char buf[1000];
  while (got.size() < expected.size()) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    got.append(buf, client.read_some(asio::buffer(buf)));
  }
  writer.join();
  EXPECT_FALSE(written);
  EXPECT_TRUE(got == expected);
}

// The n-th read, write or file send fails: for every n, of every kind, the
// connection ends, and what it sent is a prefix of what it sends with no
// failure.
class FailingTransport : public ::testing::Test {
 protected:
  platform::File open() const { return file_.open(); }

  // Pieces of bytes and of a file, more than a batch holds.
  class Pieces final : public BodySource {
   public:
    explicit Pieces(platform::File file) : file_(std::move(file)) {}
    bool next(BodyPieces& out) override {
      while (!out.full() && given_ < 40) {
        const bool ok = given_ % 2 == 0 ? out.add({"part "}) : out.add({{}, &file_, given_ * 100, given_ == 21 ? 5000 : 7});
        EXPECT_TRUE(ok);
        ++given_;
      }
      return given_ < 40;
    }
    static std::int64_t length() { return 20 * 5 + 19 * 7 + 5000; }

   private:
    platform::File file_;
    std::int64_t given_ = 0;
  };

  testing::MemoryTransport transport(int failRead, int failWrite, int failSendFile) {
    testing::MemoryTransport t;
    const std::string requests =
        "GET /small HTTP/1.1\r\nHost: a\r\n\r\n"
        "GET /big HTTP/1.1\r\nHost: a\r\n\r\n"
        "POST /chunked HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\nunread..."
        "GET /pieces HTTP/1.1\r\nHost: a\r\n\r\n"
        "GET /small HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n"
        "4\r\nbody\r\n0\r\n\r\n";
    // Eleven bytes a read: heads and bodies arrive in many pieces.
    for (std::size_t i = 0; i < requests.size(); i += 11) t.incoming.push_back(requests.substr(i, 11));
    t.failRead = failRead;
    t.failWrite = failWrite;
    t.failSendFile = failSendFile;
    return t;
  }

  void serve(testing::MemoryTransport& t) {
    testing::FunctionHandler handler([this](const RequestInfo& r, Reply& s) {
      if (r.target == "/small") {
        s.header().set("Content-Length", "1000");
        s.bodyFromFile(open(), 10, 1000);
      } else if (r.target == "/big") {
        s.header().set("Content-Length", "90000");
        s.bodyFromFile(open(), 10, 90000);
      } else if (r.target == "/chunked") {
        s.append(std::string(5000, 'c'));
      } else {
        s.header().set("Content-Length", std::to_string(Pieces::length()));
        s.bodyFromSource(std::make_unique<Pieces>(open()), Pieces::length());
      }
    });
    testing::serve(t, handler);
  }

  testing::ScratchFile file_;
};

TEST_F(FailingTransport, EveryFailureEndsTheConnection) {
  testing::MemoryTransport clean = transport(-1, -1, -1);
  serve(clean);
  const std::string whole = testing::masked(clean.out);
  std::size_t replies = 0;
  for (std::size_t at = 0; (at = whole.find("HTTP/1.1 200 OK", at)) != std::string::npos; ++at) ++replies;
  ASSERT_EQ(replies, 5u) << whole;
  ASSERT_GT(clean.fileSends, 1);
  const int counts[] = {clean.reads, clean.writes, clean.fileSends};
  for (int kind = 0; kind < 3; ++kind) {
    for (int n = 0; n < counts[kind]; ++n) {
      testing::MemoryTransport t = transport(kind == 0 ? n : -1, kind == 1 ? n : -1, kind == 2 ? n : -1);
      serve(t);
      const int done[] = {t.reads, t.writes, t.fileSends};
      EXPECT_EQ(done[kind], n + 1) << "nothing of the kind is tried after the failure: kind " << kind << ", " << n;
      // A failed read may change a reply (a body that cannot be drained
      // ends the connection, and the head says so); a failed send cuts it.
      if (kind != 0) {
        EXPECT_TRUE(whole.starts_with(testing::masked(t.out))) << "kind " << kind << ", " << n;
      }
      EXPECT_LT(t.out.size(), clean.out.size()) << "kind " << kind << ", " << n;
    }
  }
}

}  // namespace
}  // namespace sitebox::http
