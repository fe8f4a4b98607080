#include "platform/socket_send.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/sockios.h>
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
    if (n < 0 && errno != EINTR) co_return FileSendResult{sent, std::error_code(errno, std::system_category()), true};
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
    const std::error_code failure(errno, std::system_category());
    // The call does not say which side failed: a file whose next byte cannot
    // be read is to blame, else the peer.
    char probe;
    std::size_t got = 0;
    if (const std::error_code fileError = file.readAt(offset + sent, &probe, 1, got)) {
      co_return FileSendResult{sent, fileError, true};
    }
    co_return FileSendResult{sent, failure, false};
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

Delivery deliveryOf(Socket& socket) {
#if defined(SIOCOUTQ)
  // Bytes not yet acknowledged by the peer; the end of the stream counts as
  // one until it is.
  int unacknowledged = 0;
  if (::ioctl(socket.native_handle(), SIOCOUTQ, &unacknowledged) != 0) return Delivery::unknown;
  return unacknowledged == 0 ? Delivery::delivered : Delivery::pending;
#else
  (void)socket;
  return Delivery::unknown;
#endif
}

}  // namespace sitebox::platform
