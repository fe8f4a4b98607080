/*
 * Opens the IPv4 listening socket for an Asio acceptor and prepares the connections it yields. On
 * Linux the options go on the listener once and accept4 hands out descriptors that carry them;
 * elsewhere acceptNatively only returns an error and configureAccepted sets them per socket. A
 * descriptor from acceptNatively is a bare number, so the caller must pass it on or close it.
 */
#include "platform/listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace sitebox::platform {

int incomingCpu(asio::ip::tcp::socket::native_handle_type s) {
#if defined(SO_INCOMING_CPU)
  // A negative number from a successful call counts as unknown, just like a failed call.
  int cpu = -1;
  socklen_t size = sizeof cpu;
  if (::getsockopt(s, SOL_SOCKET, SO_INCOMING_CPU, &cpu, &size) == 0 && cpu >= 0) return cpu;
#else
  (void)s;
#endif
  return -1;
}

void closeNativeSocket(asio::ip::tcp::socket::native_handle_type s) { ::close(s); }

std::error_code acceptNatively(asio::ip::tcp::socket::native_handle_type listener, AcceptedSocket& out) {
#if defined(__linux__)
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  const int s = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (s < 0) return {errno, std::system_category()};
  out.handle = s;
  // Asio takes address and port in host byte order, the kernel gives network order.
  out.peer = asio::ip::tcp::endpoint(asio::ip::address_v4(ntohl(peer.sin_addr.s_addr)), ntohs(peer.sin_port));
  return {};
#else
  (void)listener, (void)out;
  return asio::error::operation_not_supported;  // Asio's acceptor accepts here
#endif
}

namespace {

void setOptions(int s) {
  // An idle peer that stops answering is dropped after about 15 + 9 * 15 = 150 seconds.
  int on = 1, idle = 15, interval = 15, probes = 9;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#if defined(TCP_KEEPIDLE)
  ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
#elif defined(TCP_KEEPALIVE)
  ::setsockopt(s, IPPROTO_TCP, TCP_KEEPALIVE, &idle, sizeof idle);
#endif
  ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

}  // namespace

void configureAccepted(asio::ip::tcp::socket::native_handle_type s) {
#if defined(__linux__)
  (void)s;  // set on the listener, and taken over from it
#else
  setOptions(s);
#endif
}

void openListener(asio::ip::tcp::acceptor& acceptor, std::error_code& ec) {
#if defined(SOCK_CLOEXEC)
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
  // Where the flag is missing (macOS) the descriptor is marked at once.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s >= 0) ::fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
  if (s < 0) {
    ec.assign(errno, std::system_category());
    return;
  }
  int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#if defined(__linux__)
  setOptions(s);  // every accepted connection takes them over
#endif
  acceptor.assign(asio::ip::tcp::v4(), s, ec);
  // The acceptor owns the descriptor only once assign succeeds; until then it must be closed here
  // or it leaks.
  if (ec) ::close(s);
}

}  // namespace sitebox::platform
