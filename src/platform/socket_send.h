// The socket facilities of the HTTP service that differ between systems:
// the zero-copy file-to-socket send, and options of accepted sockets.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <system_error>

namespace sitebox::platform {

class File;

// An accepted connection's socket. It names its io_context's executor rather
// than the type-erased one: every connection holds one, and most of them sit
// idle, so the smaller object counts.
using Socket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;

// The coroutines that serve connections run on their worker's io_context.
// Naming its executor, rather than Asio's type-erased default, spares every
// step of every coroutine the erased executor's copies.
using Executor = asio::io_context::executor_type;
template <typename T>
using Awaitable = asio::awaitable<T, Executor>;
inline constexpr asio::use_awaitable_t<Executor> useAwaitable{};

struct FileSendResult {
  std::int64_t sent = 0;  // bytes that really left; short when the file ended early
  std::error_code error;
};

// Sends `count` bytes of `file` from `offset` to `socket` without passing
// them through the caller's buffers (sendfile on Linux; on Windows pooled
// reads and overlapped sends, or TransmitFile on server editions). A file
// that is shorter than expected ends the send early with no error. The
// socket is non-blocking, as every connection's is from its start.
Awaitable<FileSendResult> sendFileToSocket(Socket& socket, File& file, std::int64_t offset,
                                                 std::int64_t count);

// The send flag that tells the system more bytes follow at once (MSG_MORE), or 0.
int moreDataFlag();

// Linux: connections are accepted with the system's own call, which makes
// the socket non-blocking and not inheritable and gives the peer's address
// in one go, and the processor that took each in (SO_INCOMING_CPU) chooses
// its worker. Elsewhere Asio's acceptor accepts straight onto a worker.
#if defined(__linux__)
inline constexpr bool kAcceptsNatively = true;
#else
inline constexpr bool kAcceptsNatively = false;
#endif

struct AcceptedSocket {
  std::intptr_t handle = -1;  // the descriptor
  asio::ip::tcp::endpoint peer;
};
// Waits for the next connection on `listener` (where kAcceptsNatively).
std::error_code acceptNatively(asio::ip::tcp::socket::native_handle_type listener, AcceptedSocket& out);
// The processor that took in the accepted connection's packets, or -1.
int incomingCpu(asio::ip::tcp::socket::native_handle_type socket);
// Closes a socket that no Asio object holds.
void closeNativeSocket(asio::ip::tcp::socket::native_handle_type socket);

// The options of an accepted connection: Nagle's algorithm off, TCP
// keep-alive on with 15 s idle before the first probe, 15 s between probes
// and 9 probes. Failures are ignored. Linux gives an accepted socket the
// listener's options, so there openListener sets them once on the listener
// and this does nothing.
void configureAccepted(asio::ip::tcp::socket::native_handle_type socket);

// Opens `acceptor` on a new IPv4 TCP socket that child processes never
// inherit, made so by the call that creates it (Windows: WSASocketW with
// WSA_FLAG_NO_HANDLE_INHERIT; POSIX: SOCK_CLOEXEC), so no window is left in
// which another thread's child could take it. Then the listener's options:
// on POSIX SO_REUSEADDR, which there only allows binding over connections in
// TIME_WAIT (Windows' default) and never lets two listeners share a port; on
// Windows no reuse option at all; on Linux also the accepted connections'
// options (configureAccepted). The caller binds and listens; on failure
// `ec` holds the system's error and the acceptor stays closed.
void openListener(asio::ip::tcp::acceptor& acceptor, std::error_code& ec);

}  // namespace sitebox::platform
