// The system's cryptographic random source.
#pragma once

#include <cstddef>
#include <system_error>

namespace sitebox::platform {

// Fills the buffer with random bytes (getrandom on POSIX, ProcessPrng on Windows).
std::error_code randomBytes(void* buffer, std::size_t size);

}  // namespace sitebox::platform
