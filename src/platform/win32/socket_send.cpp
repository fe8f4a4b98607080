#include "platform/socket_send.h"

#include <winsock2.h>
#include <windows.h>
#include <mswsock.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/async_result.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/overlapped_ptr.hpp>
#include <asio/write.hpp>
#include <memory>

#include "platform/buffer_pool.h"
#include "platform/files.h"
#include "platform/win32/file_send.h"

namespace sitebox::platform {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// TransmitFile takes at most 2^31 - 2 bytes per call; 0 would mean "the whole file".
constexpr std::int64_t kMaxTransmit = 0x7ffffffe;

// Read buffers from the thread's pool: a thread keeps only a few (the sends
// it has in flight at once are bounded by its connections, and a burst of
// big replies should not pin memory afterwards).
using ChunkBuffer = PooledBuffer<kChunk, 16 * kChunk>;

}  // namespace

namespace win32 {

Awaitable<FileSendResult> sendThroughBuffers(Socket& socket, File& file, std::int64_t offset,
                                                   std::int64_t count) {
  ChunkBuffer buf;
  std::int64_t sent = 0;
  while (sent < count) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(count - sent, kChunk));
    std::size_t got = 0;
    if (auto ec = file.readAt(offset + sent, buf.data(), want, got)) co_return FileSendResult{sent, ec, true};
    if (got == 0) break;
    std::error_code ec;
    const std::size_t n = co_await asio::async_write(socket, asio::buffer(buf.data(), got),
                                                     asio::redirect_error(useAwaitable, ec));
    sent += static_cast<std::int64_t>(n);
    if (ec) co_return FileSendResult{sent, ec};
    if (got < want) break;  // the file ended early
  }
  co_return FileSendResult{sent, {}};
}

Awaitable<FileSendResult> sendWithTransmitFile(Socket& socket, File& file, std::int64_t offset,
                                                     std::int64_t count) {
  const auto h = reinterpret_cast<HANDLE>(file.nativeHandle());
  std::int64_t sent = 0;
  while (sent < count) {
    const auto want = static_cast<DWORD>(std::min(count - sent, kMaxTransmit));
    const std::int64_t at = offset + sent;
    // The offset travels in the OVERLAPPED block; the file position is set
    // as well for handles that were not opened for overlapped reads, and a
    // position that cannot be set would send the wrong bytes.
    LARGE_INTEGER pos;
    pos.QuadPart = at;
    if (!::SetFilePointerEx(h, pos, nullptr, FILE_BEGIN)) {
      co_return FileSendResult{sent, std::error_code(static_cast<int>(::GetLastError()), std::system_category()), true};
    }
    auto token = asio::experimental::as_tuple(useAwaitable);
    auto [ec, n] = co_await asio::async_initiate<decltype(token), void(std::error_code, std::size_t)>(
        [&](auto handler) {
          asio::windows::overlapped_ptr op(socket.get_executor(), std::move(handler));
          op.get()->Offset = static_cast<DWORD>(static_cast<std::uint64_t>(at) & 0xffffffffu);
          op.get()->OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
          const BOOL ok = ::TransmitFile(socket.native_handle(), h, want, 0, op.get(), nullptr, 0);
          const DWORD err = ::WSAGetLastError();
          if (!ok && err != ERROR_IO_PENDING && err != WSA_IO_PENDING) {
            op.complete(std::error_code(static_cast<int>(err), std::system_category()), 0);
          } else {
            op.release();
          }
        },
        token);
    sent += static_cast<std::int64_t>(n);
    if (ec) {
      // One call reads and sends: a file whose next byte cannot be read is
      // to blame, else the peer.
      char probe;
      std::size_t got = 0;
      if (const std::error_code fileError = file.readAt(offset + sent, &probe, 1, got)) {
        co_return FileSendResult{sent, fileError, true};
      }
      co_return FileSendResult{sent, ec, false};
    }
    if (n < want) break;  // the file ended early
  }
  co_return FileSendResult{sent, {}};
}

}  // namespace win32

Awaitable<FileSendResult> sendFileToSocket(Socket& socket, File& file, std::int64_t offset,
                                                 std::int64_t count) {
  if (win32::useTransmitFile()) co_return co_await win32::sendWithTransmitFile(socket, file, offset, count);
  co_return co_await win32::sendThroughBuffers(socket, file, offset, count);
}

int moreDataFlag() { return 0; }

namespace {

// SIO_TCP_INFO and its answer, version 0 (Windows 10 1703 and later):
// mingw-w64 names them only for builds that target that version, and this
// one asks at run time.
const DWORD kSioTcpInfo = _WSAIORW(IOC_VENDOR, 39);
struct TcpInfoV0 {
  int state;  // TCPSTATE
  ULONG mss;
  ULONG64 connectionTimeMs;
  BOOLEAN timestampsEnabled;
  ULONG rttUs, minRttUs, bytesInFlight, cwnd, sndWnd, rcvWnd, rcvBuf;
  ULONG64 bytesOut, bytesIn;
  ULONG bytesReordered, bytesRetrans, fastRetrans, dupAcksIn, timeoutEpisodes;
  UCHAR synRetrans;
};
// The TCPSTATE values that matter here.
enum { kClosed = 0, kFinWait1 = 5, kFinWait2 = 6, kClosing = 8, kLastAck = 9, kTimeWait = 10 };

}  // namespace

Delivery deliveryOf(Socket& socket) {
  // The connection's state tells: once the peer has acknowledged the end of
  // the stream, it has acknowledged every byte before it. Where the call
  // fails (before Windows 10 1703, and under Wine) nothing is known.
  DWORD version = 0;
  TcpInfoV0 info{};
  DWORD got = 0;
  if (::WSAIoctl(socket.native_handle(), kSioTcpInfo, &version, sizeof version, &info, sizeof info, &got, nullptr,
                 nullptr) != 0 ||
      got < sizeof info) {
    return Delivery::unknown;
  }
  switch (info.state) {
    case kFinWait2:
    case kTimeWait:
    case kClosed:
      return Delivery::delivered;
    case kFinWait1:
    case kClosing:
    case kLastAck:
      return Delivery::pending;
    default:
      return Delivery::unknown;
  }
}

}  // namespace sitebox::platform
