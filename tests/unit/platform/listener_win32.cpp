// Windows: the listening socket is created non-inheritable.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "platform/listener.h"

namespace sitebox::platform {
namespace {

using asio::ip::tcp;

bool inheritable(SOCKET s) {
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags)) << GetLastError();
  return (flags & HANDLE_FLAG_INHERIT) != 0;
}

TEST(OpenListenerWin32, NotInheritable) {
  asio::io_context ctx;
  tcp::acceptor acceptor(ctx);
  std::error_code ec;
  openListener(acceptor, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_FALSE(inheritable(acceptor.native_handle()));
  // A socket made the ordinary way is inheritable, so the check can tell.
  tcp::acceptor plain(ctx, tcp::v4());
  EXPECT_TRUE(inheritable(plain.native_handle()));
}

}  // namespace
}  // namespace sitebox::platform
