// The listening socket and the taking in of connections, where they differ
// between systems: how the listener is opened, how a connection is accepted,
// and the options an accepted socket gets.
#pragma once

#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <system_error>

namespace sitebox::platform {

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
