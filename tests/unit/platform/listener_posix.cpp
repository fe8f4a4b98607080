// POSIX: the listening socket is created close-on-exec, and so is every
// accepted connection, which carries its options from the start.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "platform/listener.h"

namespace sitebox::platform {
namespace {

TEST(OpenListenerPosix, CloseOnExec) {
  asio::io_context ctx;
  asio::ip::tcp::acceptor acceptor(ctx);
  std::error_code ec;
  openListener(acceptor, ec);
  ASSERT_FALSE(ec) << ec.message();
  // fcntl returns -1 on failure, and -1 has every bit set, so the close-on-exec test below would
  // pass on it. The ASSERT_GE rules that out first.
  const int flags = ::fcntl(acceptor.native_handle(), F_GETFD);
  ASSERT_GE(flags, 0);
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST(OpenListenerPosix, AcceptedConnectionsCarryTheirOptions) {
  asio::io_context ctx;
  asio::ip::tcp::acceptor acceptor(ctx);
  std::error_code ec;
  openListener(acceptor, ec);
  ASSERT_FALSE(ec);
  // Port 0 lets the system choose a free port. The client learns it from local_endpoint().
  acceptor.bind(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0), ec);
  acceptor.listen(16, ec);
  ASSERT_FALSE(ec);
  asio::ip::tcp::socket client(ctx);
  // One thread is enough: the kernel completes a loopback connect into the listen queue, before
  // anything accepts it.
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket served(ctx);
  asio::ip::tcp::endpoint peer;
  if constexpr (kAcceptsNatively) {
    AcceptedSocket accepted;
    ASSERT_FALSE(acceptNatively(acceptor.native_handle(), accepted));
    const int handle = static_cast<int>(accepted.handle);
    // From here served owns the descriptor and closes it. The raw number is still good for the
    // flag checks below.
    served.assign(asio::ip::tcp::v4(), handle);
    peer = accepted.peer;
    EXPECT_TRUE(::fcntl(handle, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(handle, F_GETFL) & O_NONBLOCK);
  } else {
    acceptor.accept(served, peer);
  }
  configureAccepted(served.native_handle());
  EXPECT_EQ(peer, client.local_endpoint());
  const int s = served.native_handle();
  auto option = [s](int level, int name) {
    // A failed query yields -1, which equals none of the expected values, so an unsupported option
    // fails its check.
    int v = -1;
    socklen_t size = sizeof v;
    return ::getsockopt(s, level, name, &v, &size) == 0 ? v : -1;
  };
  EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
#if defined(TCP_KEEPIDLE)
  // Probing starts after 15 idle seconds. With 9 probes 15 seconds apart, a silent peer is given
  // up after about 15 + 9 * 15 = 150 seconds.
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 15);
#endif
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 15);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 9);
}

}  // namespace
}  // namespace sitebox::platform
