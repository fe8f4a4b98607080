// A connection's whole life: over real loopback sockets (idle pauses,
// pipelining, a failing handler, a socket that takes a reply only bit by
// bit), and over a memory transport that fails the n-th operation of each
// kind, where every failure must end the connection cleanly with what was
// sent a prefix of the whole.
#include "http/connection.h"

#include <gtest/gtest.h>

#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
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
#include <vector>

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
    startConnection(std::move(accepted), peer, handler_, worker_);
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
    for (int i = 0; i < 500 && worker_.count.open() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return worker_.count.open() == 0;
  }

  asio::io_context server_{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard_{server_.get_executor()};
  asio::io_context client_;
  tcp::acceptor acceptor_{client_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
  EchoHandler handler_;
  WorkerConnections worker_{server_.get_executor()};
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
  std::vector<std::string_view> parts(storage.begin(), storage.end());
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

// The n-th read, write, file send or file read fails: for every n, of
// every kind, the connection ends, and what it sent is a prefix of what it
// sends with no failure. A socket that takes a few bytes at a time, and
// reads and writes that now and then find nothing to do at once, change
// nothing on the wire.
class FailingTransport : public ::testing::Test {
 protected:
  platform::File open() const { return file_.open(); }

  // Pieces of bytes and of a file, in turn.
  class Pieces final : public BodySource {
   public:
    explicit Pieces(platform::File file) : file_(std::move(file)) {}
    bool next(BodyPiece& out) override {
      if (given_ == 40) return false;
      out = given_ % 2 == 0 ? BodyPiece{"part "} : BodyPiece{{}, &file_, given_ * 100, given_ == 21 ? 5000 : 7};
      ++given_;
      return true;
    }
    static std::int64_t length() { return 20 * 5 + 19 * 7 + 5000; }

   private:
    platform::File file_;
    std::int64_t given_ = 0;
  };

  enum Kind { read, write, fileSend, fileRead, kinds };

  // Fails the n-th operation of `kind` (none when n < 0); `awkward`: the
  // socket takes at most 7 bytes a write, every other write finds no room,
  // and a pause comes before every piece the peer sends.
  testing::MemoryTransport transport(Kind kind, int n, bool awkward = false) {
    testing::MemoryTransport t;
    const std::string requests =
        "GET /small HTTP/1.1\r\nHost: a\r\n\r\n"
        "GET /big HTTP/1.1\r\nHost: a\r\n\r\n"
        "POST /chunked HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\nunread..."
        "GET /pieces HTTP/1.1\r\nHost: a\r\n\r\n"
        "GET /small HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n"
        "4\r\nbody\r\n0\r\n\r\n";
    // Eleven bytes a read: heads and bodies arrive in many pieces.
    for (std::size_t i = 0; i < requests.size(); i += 11) {
      if (awkward) t.incoming.emplace_back();
      t.incoming.push_back(requests.substr(i, 11));
    }
    (kind == read ? t.failRead : kind == write ? t.failWrite : kind == fileSend ? t.failSendFile : t.failFileRead) = n;
    if (awkward) {
      t.writeLimit = 7;
      t.writesBlock = true;
    }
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
  testing::MemoryTransport clean = transport(read, -1);
  serve(clean);
  const std::string whole = testing::masked(clean.out);
  std::size_t replies = 0;
  for (std::size_t at = 0; (at = whole.find("HTTP/1.1 200 OK", at)) != std::string::npos; ++at) ++replies;
  ASSERT_EQ(replies, 5u) << whole;
  ASSERT_GT(clean.fileSends, 1);
  // The last request's body, promised a 100 Continue, is never read: the
  // connection ends after its reply, and lingers.
  EXPECT_EQ(clean.ended, End::linger);

  testing::MemoryTransport awkward = transport(read, -1, true);
  serve(awkward);
  EXPECT_EQ(testing::masked(awkward.out), whole);
  EXPECT_GT(awkward.readWaits, 0);
  EXPECT_GT(awkward.writeWaits, 0);

  const int counts[] = {clean.reads, clean.writes, clean.fileSends, clean.fileSends};
  for (int kind = 0; kind < kinds; ++kind) {
    for (int n = 0; n < counts[kind]; ++n) {
      testing::MemoryTransport t = transport(Kind(kind), n);
      // The log takes one such line a second: the first failure of the file
      // comes after a second without one.
      if (kind == fileRead && n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      ::testing::internal::CaptureStderr();
      serve(t);
      ServiceLog::waitUntilWritten();
      const std::string log = ::testing::internal::GetCapturedStderr();
      const int done[] = {t.reads, t.writes, t.fileSends, t.fileSends};
      EXPECT_EQ(done[kind], n + 1) << "nothing of the kind is tried after the failure: kind " << kind << ", " << n;
      // A failed read may change a reply (a body that cannot be drained
      // ends the connection, and the head says so); a failed send cuts it.
      if (kind != read) {
        EXPECT_TRUE(whole.starts_with(testing::masked(t.out))) << "kind " << kind << ", " << n;
      }
      EXPECT_LT(t.out.size(), clean.out.size()) << "kind " << kind << ", " << n;
      // A file that fails cuts its reply, but the peer is still there: what
      // was sent reaches it, and the connection lingers.
      EXPECT_EQ(t.ended, kind == fileRead ? End::linger : End::close) << "kind " << kind << ", " << n;
      if (kind != fileRead || n == 0) {
        EXPECT_EQ(log.find(" http: error reading ") != std::string::npos, kind == fileRead) << log;
      }
    }
  }
}

// How a connection the server ends is closed: at once only when nothing
// more can come from the peer or reach it; else lingering. Never from what
// the last read happened to see.
TEST(ConnectionEnd, AtOnceOnlyWhenNothingMoreCanCome) {
  struct Case {
    const char* name;
    std::string bytes;
    bool peerStays;
    int failWrite;
    End end;
  } cases[] = {
      {"kept for the next request", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", true, -1, End::idle},
      {"the request asks to close", "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", true, -1, End::linger},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", true, -1, End::linger},
      {"its end of stream not read yet", "GET / HTTP/1.0\r\n\r\n", false, -1, End::linger},
      {"a refused head", "GET / HTTP/1.1\r\n\r\n", true, -1, End::linger},
      {"a failing handler", "GET /boom HTTP/1.1\r\nHost: a\r\n\r\n", true, -1, End::linger},
      {"a body too big to drain", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 999999\r\n\r\n", true, -1,
       End::linger},
      {"a head cut by the end of the stream", "GET / HTTP/1.1\r\nHost: a\r\n", false, -1, End::close},
      {"the reply's write fails", "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", true, 0, End::close},
      {"the 100 Continue fails", "OPTIONS * HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
       true, 0, End::close},
  };
  testing::FunctionHandler handler([](const RequestInfo& r, Reply& s) {
    if (r.target == "/boom") throw std::runtime_error("boom");
    s.append("ok");
  });
  for (const Case& c : cases) {
    testing::MemoryTransport t;
    t.incoming = {c.bytes};
    t.peerStays = c.peerStays;
    t.failWrite = c.failWrite;
    ::testing::internal::CaptureStderr();
    testing::serve(t, handler);
    ServiceLog::waitUntilWritten();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.ended, c.end) << c.name;
  }
}

// A socket whose reads and writes could wait on the peer would hold its
// thread: a connection whose socket cannot be made non-blocking is logged
// and closed, never served.
TEST(StartConnection, ASocketThatCannotBeMadeNonBlockingIsNotServed) {
  asio::io_context context;
  WorkerConnections worker(context.get_executor());
  EchoHandler handler;
  platform::Socket unusable(context, tcp::v4());
  unusable.close();  // its descriptor is gone: no option can be set on it
  ::testing::internal::CaptureStderr();
  startConnection(std::move(unusable), tcp::endpoint(asio::ip::make_address_v4("192.0.2.1"), 4000), handler, worker);
  context.run();
  ServiceLog::waitUntilWritten();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(" http: cannot serve 192.0.2.1:4000: "), std::string::npos) << log;
  EXPECT_EQ(worker.count.open(), 0u);
}

// The busy period ends with a dispatch so that the connection goes idle, or
// ends, in the same turn of the thread as its last request: the completion
// of a coroutine that ends so runs at once, before work queued meanwhile.
TEST(BusyPeriodEnd, ADispatchAtTheEndCompletesAtOnce) {
  asio::io_context context;
  std::vector<std::string> order;
  asio::co_spawn(
      context,
      []() -> platform::Awaitable<int> {
        co_await asio::dispatch(platform::useAwaitable);
        co_return 1;
      },
      [&](std::exception_ptr, int) { order.push_back("completed"); });
  asio::post(context, [&] { order.push_back("queued after"); });
  context.run();
  EXPECT_EQ(order, (std::vector<std::string>{"completed", "queued after"}));
}

}  // namespace
}  // namespace sitebox::http
