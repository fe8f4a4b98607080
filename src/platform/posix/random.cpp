/*
 * Fills a buffer from the kernel's random generator, stopping early only on an error.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace sitebox::platform {

std::error_code randomBytes(void* buffer, std::size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = getrandom(p, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    // A call may give fewer bytes than asked, so the next continues behind them.
    p += got;
    size -= static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace sitebox::platform
