// The lingering close over real loopback sockets: the peer's end of stream
// ends it at once; a peer that stays is let go once nothing has come for a
// while; and no bound runs while the reply has not reached the peer.
#include "http/lingering_close.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/socket_send.h"

namespace sitebox::http {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LingeringCloseTest : public ::testing::Test {
 protected:
  // A connected pair: the client's end, blocking, and the server's end,
  // non-blocking as a connection's is. `clientRoom`: the client's receive
  // buffer, when given.
  void connect(int clientRoom = 0) {
    tcp::acceptor acceptor(client_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    client.open(tcp::v4());
    if (clientRoom) client.set_option(asio::socket_base::receive_buffer_size(clientRoom));
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
    server.non_blocking(true);
  }

  // Hands the server's end over, once `reply` has gone into it, and runs the
  // server's thread.
  void linger(const std::string& reply) {
    asio::write(server, asio::buffer(reply));
    asio::post(context_, [this] { closes_.add(std::move(server)); });
    thread_ = std::thread([this] { context_.run(); });
  }

  std::size_t lingering() {
    std::promise<std::size_t> n;
    asio::post(context_, [&] { n.set_value(closes_.size()); });
    return n.get_future().get();
  }

  // The time from now until the server lets go of the connection, at most `limit`.
  Clock::duration untilLetGo(Clock::duration limit) {
    const Clock::time_point start = Clock::now();
    while (lingering() != 0 && Clock::now() - start < limit) std::this_thread::sleep_for(5ms);
    return Clock::now() - start;
  }

  // What the client reads to the end of the stream; `reset` tells whether it
  // ended in a reset instead.
  std::string readToEnd(bool& reset) {
    std::string got;
    char buf[65536];
    std::error_code ec;
    for (std::size_t n; (n = client.read_some(asio::buffer(buf), ec)) > 0 || !ec;) got.append(buf, n);
    reset = ec != asio::error::eof;
    return got;
  }

  void TearDown() override {
    guard_.reset();
    if (thread_.joinable()) thread_.join();
  }

  asio::io_context context_{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard_{context_.get_executor()};
  LingeringCloses closes_{context_.get_executor()};
  asio::io_context client_;
  tcp::socket client{client_};
  platform::Socket server{context_};
  std::thread thread_;
};

TEST_F(LingeringCloseTest, ThePeersEndOfStreamEndsItAtOnce) {
  connect();
  linger("the reply");
  bool reset = true;
  EXPECT_EQ(readToEnd(reset), "the reply");  // then the half-close
  EXPECT_FALSE(reset);
  client.shutdown(tcp::socket::shutdown_send);
  EXPECT_LT(untilLetGo(5s), kLingerQuiet / 2);
}

TEST_F(LingeringCloseTest, WhatStillArrivesIsThrownAwayUntilThePeerIsQuiet) {
  connect();
  linger("the reply");
  // More than one read's room, sent after the reply has arrived: none of it
  // is read by anyone, and none of it resets the connection.
  std::this_thread::sleep_for(100ms);
  asio::write(client, asio::buffer(std::string(300'000, 'x')));
  const Clock::time_point lastSent = Clock::now();
  const Clock::duration waited = untilLetGo(5s);
  bool reset = true;
  EXPECT_EQ(readToEnd(reset), "the reply");
  EXPECT_FALSE(reset);
  EXPECT_GE(Clock::now() - lastSent, kLingerQuiet);
  EXPECT_LT(waited, kLingerQuiet + 4 * LingeringCloses::kTick + 200ms);
}

TEST_F(LingeringCloseTest, NoBoundRunsWhileTheReplyIsOnItsWay) {
  connect(8192);
  if (platform::deliveryOf(server) == platform::Delivery::unknown) {
    GTEST_SKIP() << "this system does not tell what the peer has acknowledged";
  }
  // More than the client's window holds: most of it waits in the server's
  // send buffer while the client reads nothing.
  server.set_option(asio::socket_base::send_buffer_size(256 * 1024));
  const std::string reply(100'000, 'r');
  linger(reply);
  std::this_thread::sleep_for(kLingerMost + 500ms);
  EXPECT_EQ(lingering(), 1u);
  bool reset = true;
  EXPECT_TRUE(readToEnd(reset) == reply);
  EXPECT_FALSE(reset);
  // Delivered now: the quiet bound runs from here.
  EXPECT_LT(untilLetGo(5s), kLingerQuiet + 4 * LingeringCloses::kTick + 200ms);
}

}  // namespace
}  // namespace sitebox::http
