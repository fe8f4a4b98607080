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
  socket.native_non_blocking(true, ec);
  if (ec) co_return FileSendResult{0, ec};
  const int out = socket.native_handle();
  const int in = static_cast<int>(file.nativeHandle());
  std::int64_t sent = 0;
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
      continue;
    }
    if (n == 0) break;  // the file is shorter than it was
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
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

void setKeepAlive(asio::ip::tcp::socket::native_handle_type s) {
  int on = 1, idle = 15, interval = 15, probes = 9;
  ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#if defined(TCP_KEEPIDLE)
  ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
#elif defined(TCP_KEEPALIVE)
  ::setsockopt(s, IPPROTO_TCP, TCP_KEEPALIVE, &idle, sizeof idle);
#endif
  ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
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
  acceptor.assign(asio::ip::tcp::v4(), s, ec);
  if (ec) ::close(s);
}

}  // namespace sitebox::platform
