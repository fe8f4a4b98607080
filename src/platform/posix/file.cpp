// Files and folders of the site on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/posix/file_status.h"

namespace sitebox::platform {
namespace {

std::error_code lastError() { return {errno, std::system_category()}; }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::error_code File::open(const std::string& path, File& out, FileStatus* status) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return lastError();
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    std::error_code error = lastError();
    ::close(fd);
    return error;
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    ::close(fd);
    return {ENOENT, std::system_category()};
  }
  out.close();
  out.handle_ = fd;
  if (status) *status = posix::statusOf(st);
  return {};
}

std::error_code File::readAt(std::int64_t offset, void* buffer, std::size_t size, std::size_t& got) const {
  got = 0;
  if (offset < 0) return {EINVAL, std::system_category()};
  ssize_t n;
  do {
    n = ::pread(static_cast<int>(handle_), buffer, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return lastError();
  got = static_cast<std::size_t>(n);
  return {};
}

std::error_code File::readMembers(DirMembers& out) {
  out.clear();
  // fdopendir takes ownership of its descriptor: give it a copy.
  int copy = ::fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return lastError();
  // Closed however this ends, a member list that cannot grow included.
  const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
  if (!dir) {
    std::error_code error = lastError();
    ::close(copy);
    return error;
  }
  // The copy shares the position of the original: start from the top.
  ::rewinddir(dir.get());
  std::error_code error;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) error = lastError();
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      // Links are never folders here, whatever they point to.
      struct stat st;
      isDirectory = ::fstatat(::dirfd(dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out.add(name, isDirectory);
  }
  if (error) out.clear();
  return error;
}

std::string File::path() const {
  if (handle_ == -1) return std::string();
#if defined(F_GETPATH)
  char buffer[PATH_MAX];
  if (::fcntl(static_cast<int>(handle_), F_GETPATH, buffer) == 0) return buffer;
  return std::string();
#else
  const std::string link = "/proc/self/fd/" + std::to_string(handle_);
  std::string out(4096, '\0');
  const ssize_t n = ::readlink(link.c_str(), out.data(), out.size());
  if (n < 0) return std::string();
  out.resize(static_cast<std::size_t>(n));
  return out;
#endif
}

void File::close() {
  if (handle_ != -1) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
}

char pathSeparator() { return '/'; }

// No such call on POSIX: only the bare reserved names are refused.
bool isDosDeviceName(std::string_view) { return false; }

}  // namespace sitebox::platform
