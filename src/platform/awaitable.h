// The coroutines that serve connections, and the executor they run on.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

namespace sitebox::platform {

// The coroutines that serve connections run on their worker's io_context.
// Naming its executor, rather than Asio's type-erased default, spares every
// step of every coroutine the erased executor's copies.
using Executor = asio::io_context::executor_type;
template <typename T>
using Awaitable = asio::awaitable<T, Executor>;
inline constexpr asio::use_awaitable_t<Executor> useAwaitable{};

}  // namespace sitebox::platform
