#include <errno.h>
#include <sys/stat.h>

#include "platform/posix/file_status.h"

namespace sitebox::platform {

FileStatus posix::statusOf(const struct stat& st) {
  FileStatus out;
  out.isDirectory = S_ISDIR(st.st_mode);
  out.size = static_cast<std::int64_t>(st.st_size);
  out.modTime.seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  out.modTime.nanos = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
  return out;
}

ErrorClass classifyError(std::error_code error) {
  if (error.category() != std::system_category() && error.category() != std::generic_category()) {
    return ErrorClass::other;
  }
  switch (error.value()) {
    case ENOENT:
    case ENOTDIR:
    // A name or path longer than the system holds: the client asked for a
    // name that cannot exist.
    case ENAMETOOLONG:
      return ErrorClass::notFound;
    case EACCES:
    case EPERM:
      return ErrorClass::accessDenied;
    // File systems that keep Windows' rules or an encoding (vfat, ntfs3,
    // some network shares) refuse names they cannot hold.
    case EILSEQ:
    case EINVAL:
      return ErrorClass::invalidName;
    default:
      return ErrorClass::other;
  }
}

std::error_code statusFollow(const std::string& path, FileStatus& out) {
  if (path.find('\0') != std::string::npos) return {EINVAL, std::system_category()};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {errno, std::system_category()};
  out = posix::statusOf(st);
  return {};
}

}  // namespace sitebox::platform
