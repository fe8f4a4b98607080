#include "platform/socket_send.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif

#include <algorithm>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <memory>

#include "platform/files.h"

namespace sitebox::platform {

namespace {
// sendfile moves at most this much per call on Linux.
constexpr std::int64_t kMaxPerCall = 0x7ffff000;
}  // namespace

Awaitable<FileSendResult> sendFileToSocket(Socket& socket, File& file, std::int64_t offset,
                                                 std::int64_t count) {
  std::error_code ec;
  const int out = socket.native_handle();
  const int in = static_cast<int>(file.nativeHandle());
  std::int64_t sent = 0;
  // Once the peer takes the bytes slower than they come, the socket is
  // corked: it sends only full segments until the file is out, where with
  // Nagle's algorithm off it would send each bit of room as it opens. A file
  // that goes out at once is never corked.
  struct Cork {
    int fd = -1;
    void hold(int socket) {
#if defined(TCP_CORK)
      if (fd >= 0) return;
      int on = 1;
      if (::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0) fd = socket;
#else
      (void)socket;
#endif
    }
    ~Cork() {
#if defined(TCP_CORK)
      int off = 0;
      if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
#endif
    }
  } cork;
  while (sent < count) {
#if defined(__linux__)
    off_t off = static_cast<off_t>(offset + sent);
    const auto want = static_cast<std::size_t>(std::min(count - sent, kMaxPerCall));
    const ssize_t n = ::sendfile(out, in, &off, want);
#else
    // Elsewhere: read and send through a heap buffer (never a coroutine-frame array).
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(count - sent, 65536));
    auto buf = std::make_unique<char[]>(want);
    ssize_t n = ::pread(in, buf.get(), want, static_cast<off_t>(offset + sent));
    if (n > 0) n = ::send(out, buf.get(), static_cast<std::size_t>(n), 0);
#endif
    if (n > 0) {
      sent += n;
      // Less than asked for: the socket is full (or the file ended, which
      // the next call tells), so asking again at once would only be refused.
      if (static_cast<std::size_t>(n) == want) continue;
    } else if (n == 0) {
      break;  // the file is shorter than it was
    } else if (errno == EINTR) {
      continue;
    }
    if (n > 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      cork.hold(out);
      co_await socket.async_wait(asio::socket_base::wait_write, asio::redirect_error(useAwaitable, ec));
      if (ec) co_return FileSendResult{sent, ec};
      continue;
    }
    co_return FileSendResult{sent, std::error_code(errno, std::system_category())};
  }
  co_return FileSendResult{sent, {}};
}

int moreDataFlag() {
#if defined(MSG_MORE)
  return MSG_MORE;
#else
  return 0;
#endif
}

int incomingCpu(asio::ip::tcp::socket::native_handle_type s) {
#if defined(SO_INCOMING_CPU)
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
  out.peer = asio::ip::tcp::endpoint(asio::ip::address_v4(ntohl(peer.sin_addr.s_addr)), ntohs(peer.sin_port));
  return {};
#else
  (void)listener, (void)out;
  return asio::error::operation_not_supported;  // Asio's acceptor accepts here
#endif
}

namespace {

void setOptions(int s) {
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
  if (ec) ::close(s);
}

}  // namespace sitebox::platform
