/*
 * Turns Windows' file records into a FileStatus, for an open handle or a path, and sorts error
 * codes into classes. A path is first queried without an explicit open; a reparse point, or a
 * failure other than not-found, goes on to statusByOpening, which ends in the same reading as an
 * open handle. Both routes meet in fill, so size and time are worked out alike.
 */
#include <windows.h>

#include "platform/win32/file_status.h"
#include "platform/win32/long_path.h"

namespace sitebox::platform {
namespace {

std::error_code lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// FILETIME counts 100-nanosecond intervals since 1601-01-01 UTC.
Timestamp fromFileTime(FILETIME ft) {
  constexpr std::int64_t unixEpoch = 116444736000000000;  // 1970-01-01 in FILETIME units
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) -
      unixEpoch;
  // Division truncates toward zero, so a time before 1970 can leave a negative rest. One tick
  // before the epoch gives 0 and -1, which becomes -1 second and 9999999 ticks, or 999999900 ns.
  std::int64_t seconds = ticks / 10000000;
  std::int64_t rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  return {seconds, static_cast<std::int32_t>(rest * 100)};
}

void fill(FileStatus& out, DWORD attributes, DWORD sizeHigh, DWORD sizeLow, FILETIME written) {
  out.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow);
  out.modTime = fromFileTime(written);
}

// Access 0 asks for metadata only, so no right to read the contents is requested; without backup
// semantics a folder could not be opened.
HANDLE openEntry(const std::wstring& path, DWORD extraFlags) {
  return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | extraFlags, nullptr);
}

// Opens the entry itself; a symbolic link or junction is then opened again,
// this time followed, so that its target's status counts.
std::error_code statusByOpening(const std::wstring& path, FileStatus& out) {
  HANDLE h = openEntry(path, FILE_FLAG_OPEN_REPARSE_POINT);
  if (h == INVALID_HANDLE_VALUE) return lastError();
  FILE_ATTRIBUTE_TAG_INFO tag{};
  bool isLink = false;
  // If the tag cannot be read, or is of another kind, the first handle stays and the entry's own
  // status counts.
  if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    isLink = tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
  }
  if (isLink) {
    CloseHandle(h);
    // A link whose target is gone fails here, and that error is returned.
    h = openEntry(path, 0);
    if (h == INVALID_HANDLE_VALUE) return lastError();
  }
  std::error_code ec = win32::statusOfHandle(h, out);
  CloseHandle(h);
  return ec;
}

}  // namespace

std::error_code win32::statusOfHandle(HANDLE h, FileStatus& out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return lastError();
  fill(out, info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
  return {};
}

ErrorClass classifyError(std::error_code error) {
  // Windows codes are matched by number; errors of other categories fall through to the portable
  // conditions below.
  if (error.category() == std::system_category()) {
    switch (error.value()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_BAD_NETPATH:
        return ErrorClass::notFound;
      case ERROR_ACCESS_DENIED:
        return ErrorClass::accessDenied;
      case ERROR_INVALID_NAME:
      case ERROR_BAD_PATHNAME:
      case ERROR_FILENAME_EXCED_RANGE:
        return ErrorClass::invalidName;
      default:
        return ErrorClass::other;
    }
  }
  if (error == std::errc::no_such_file_or_directory) return ErrorClass::notFound;
  if (error == std::errc::permission_denied) return ErrorClass::accessDenied;
  return ErrorClass::other;
}

std::error_code statusFollow(const std::string& path, FileStatus& out) {
  std::wstring wide;
  if (std::error_code error = win32::fileSystemPath(path, wide)) return error;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      fill(out, data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
      return {};
    }
  } else {
    std::error_code ec = lastError();
    // Not-found is final and saves an open; other failures, such as access denied, get a second
    // try through a handle.
    if (classifyError(ec) == ErrorClass::notFound) return ec;
  }
  return statusByOpening(wide, out);
}

}  // namespace sitebox::platform
