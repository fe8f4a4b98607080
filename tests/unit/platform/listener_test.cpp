// The listening socket of the HTTP service: openListener gives an acceptor
// that binds, listens and accepts like one Asio opened itself.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "platform/listener.h"

namespace sitebox::platform {
namespace {

using asio::ip::tcp;

TEST(OpenListener, BindsListensAndAccepts) {
  asio::io_context ctx;
  tcp::acceptor acceptor(ctx);
  std::error_code ec;
  openListener(acceptor, ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(acceptor.is_open());
  acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0), ec);
  ASSERT_FALSE(ec) << ec.message();
  acceptor.listen(16, ec);
  ASSERT_FALSE(ec) << ec.message();

  tcp::socket client(ctx);
  client.connect(acceptor.local_endpoint());
  tcp::socket served(ctx);
  acceptor.accept(served);
  asio::write(client, asio::buffer("ping", 4));
  char got[4];
  asio::read(served, asio::buffer(got));
  EXPECT_EQ(std::string(got, 4), "ping");
}

TEST(OpenListener, ASecondListenerCannotTakeTheSamePort) {
  // Neither the POSIX reuse option nor anything on Windows lets two
  // listeners share a port: the second bind fails (the "address in use"
  // report of the start-up).
  asio::io_context ctx;
  tcp::acceptor first(ctx), second(ctx);
  std::error_code ec;
  openListener(first, ec);
  ASSERT_FALSE(ec);
  first.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0), ec);
  ASSERT_FALSE(ec);
  first.listen(16, ec);
  ASSERT_FALSE(ec);
  openListener(second, ec);
  ASSERT_FALSE(ec);
  second.bind(first.local_endpoint(), ec);
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace sitebox::platform
