// POSIX: the listening socket is created close-on-exec.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "platform/socket_send.h"

namespace sitebox::platform {
namespace {

TEST(OpenListenerPosix, CloseOnExec) {
  asio::io_context ctx;
  asio::ip::tcp::acceptor acceptor(ctx);
  std::error_code ec;
  openListener(acceptor, ec);
  ASSERT_FALSE(ec) << ec.message();
  const int flags = ::fcntl(acceptor.native_handle(), F_GETFD);
  ASSERT_GE(flags, 0);
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

}  // namespace
}  // namespace sitebox::platform
