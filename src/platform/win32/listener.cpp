#include "platform/listener.h"

#include <winsock2.h>
#include <windows.h>
#include <mstcpip.h>

#include <asio/error.hpp>

namespace sitebox::platform {

int incomingCpu(asio::ip::tcp::socket::native_handle_type) { return -1; }

void closeNativeSocket(asio::ip::tcp::socket::native_handle_type s) { ::closesocket(s); }

std::error_code acceptNatively(asio::ip::tcp::socket::native_handle_type, AcceptedSocket&) {
  return asio::error::operation_not_supported;  // Asio's acceptor accepts here
}

void configureAccepted(asio::ip::tcp::socket::native_handle_type s) {
  BOOL noDelay = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  // Per-socket options of Windows 10 1709 and later (ws2ipdef.h; mingw-w64
  // does not name them).
  constexpr int kTcpKeepIdle = 3, kTcpKeepCount = 16, kTcpKeepInterval = 17;
  BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
  const DWORD idle = 15, interval = 15, probes = 9;
  const bool perSocket =
      ::setsockopt(s, IPPROTO_TCP, kTcpKeepIdle, reinterpret_cast<const char*>(&idle), sizeof idle) == 0 &&
      ::setsockopt(s, IPPROTO_TCP, kTcpKeepInterval, reinterpret_cast<const char*>(&interval), sizeof interval) == 0;
  if (!perSocket) {
    // The older control takes idle time and interval in milliseconds.
    tcp_keepalive ka{1, idle * 1000, interval * 1000};
    DWORD bytes = 0;
    ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &bytes, nullptr, nullptr);
  }
  ::setsockopt(s, IPPROTO_TCP, kTcpKeepCount, reinterpret_cast<const char*>(&probes), sizeof probes);
}

void openListener(asio::ip::tcp::acceptor& acceptor, std::error_code& ec) {
  // Windows 7 SP1 and later; mingw-w64 does not name it (winsock2.h).
  constexpr DWORD kNoHandleInherit = 0x80;
  // Overlapped, as every socket that the completion port drives must be.
  const SOCKET s =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | kNoHandleInherit);
  if (s == INVALID_SOCKET) {
    ec.assign(::WSAGetLastError(), std::system_category());
    return;
  }
  // No reuse option: SO_REUSEADDR would let a second server take the port.
  acceptor.assign(asio::ip::tcp::v4(), s, ec);
  if (ec) ::closesocket(s);
}

}  // namespace sitebox::platform
