#include "platform/system.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sitebox::platform {
namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nothing to tell: the program carries on as if written
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer).
[[maybe_unused]] const char* strerrorText(char* result, const char*) { return result; }
[[maybe_unused]] const char* strerrorText(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}

}  // namespace

std::error_code executablePath(std::string& out) {
  std::vector<char> buffer(1024);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {errno, std::system_category()};
    if (static_cast<std::size_t>(n) < buffer.size()) {
      out.assign(buffer.data(), static_cast<std::size_t>(n));
      return {};
    }
    buffer.resize(buffer.size() + 1024);  // the link may have been cut short
  }
}

void writeStdout(std::string_view utf8) { writeAll(STDOUT_FILENO, utf8); }
void writeStderr(std::string_view utf8) { writeAll(STDERR_FILENO, utf8); }

StdinRead readStdinByte(unsigned char& out) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &out, 1);
    if (n == 1) return StdinRead::byte;
    if (n == 0) return StdinRead::end;
    if (errno != EINTR) return StdinRead::error;
  }
}

std::string errorMessage(std::error_code error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    char buffer[256] = {};
    const char* text = strerrorText(::strerror_r(error.value(), buffer, sizeof buffer), buffer);
    if (text != nullptr) return text;
  }
  return error.message();
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
  // Freed chunks inside a thread's arena, or below a live one at the top of
  // the heap, are otherwise kept resident for good.
  ::malloc_trim(0);
#endif
}

void prepareProcess() {
  // Replies go out with sendfile, which cannot be told MSG_NOSIGNAL: a peer
  // that hangs up must give EPIPE, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Ctrl+C and termination end the process at once, as on Windows, even if
  // the parent left them ignored.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void exitProcess(int status) { ::_exit(status); }

}  // namespace sitebox::platform
