// The socket of an accepted connection.
#pragma once

#include <asio/basic_stream_socket.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace sitebox::platform {

// An accepted connection's socket. It names its io_context's executor rather
// than the type-erased one: every connection holds one, and most of them sit
// idle, so the smaller object counts.
using Socket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;

}  // namespace sitebox::platform
