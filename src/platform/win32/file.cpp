// Files and folders of the site on Windows.
#include <windows.h>

#include <algorithm>

#include "platform/files.h"
#include "platform/win32/dir_members.h"
#include "platform/win32/file_status.h"
#include "platform/win32/long_path.h"
#include "platform/win32/wide.h"

namespace sitebox::platform {
namespace {

std::error_code lastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

HANDLE asHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::error_code File::open(const std::string& path, File& out, FileStatus* status) {
  std::wstring wide;
  if (std::error_code error = win32::fileSystemPath(path, wide)) return error;
  // Backup semantics open folders too; no security attributes: the handle
  // is not inherited by child processes. Sharing delete as well lets a user
  // rename or delete a file while a slow download or a paused video holds
  // it, as an editor's save-by-rename does.
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return lastError();
  // A console, pipe or other device could block a read forever.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return {ERROR_FILE_NOT_FOUND, std::system_category()};
  }
  FileStatus st;
  if (status) {
    if (std::error_code error = win32::statusOfHandle(handle, st)) {
      ::CloseHandle(handle);
      return error;
    }
  }
  out.close();
  out.handle_ = reinterpret_cast<std::intptr_t>(handle);
  if (status) *status = st;
  return {};
}

std::error_code File::readAt(std::int64_t offset, void* buffer, std::size_t size, std::size_t& got) const {
  got = 0;
  if (offset < 0) return {ERROR_NEGATIVE_SEEK, std::system_category()};
  if (size == 0) return {};
  // Positional read on a synchronous handle: the offset travels in OVERLAPPED.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD n = 0;
  if (!::ReadFile(asHandle(handle_), buffer, want, &n, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return {};
    return lastError();
  }
  got = n;
  return {};
}

std::error_code File::readMembers(DirMembers& out) {
  const HANDLE handle = asHandle(handle_);
  return win32::readDirectoryMembers(
      [handle](FILE_INFO_BY_HANDLE_CLASS kind, void* buffer, DWORD size) -> DWORD {
        return ::GetFileInformationByHandleEx(handle, kind, buffer, size) ? ERROR_SUCCESS : ::GetLastError();
      },
      out);
}

std::string File::path() const {
  if (handle_ == -1) return std::string();
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(asHandle(handle_), wide.data(), static_cast<DWORD>(wide.size()),
                                                FILE_NAME_NORMALIZED);
    if (n == 0) return std::string();
    if (n < wide.size()) {
      wide.resize(n);
      break;
    }
    wide.resize(n);  // n counts the room needed, the terminator included
  }
  // The long-path prefix the call puts in front means nothing to a reader.
  std::wstring_view shown = wide;
  if (shown.starts_with(L"\\\\?\\UNC\\")) {
    return "\\\\" + win32::fromWide(shown.substr(8));
  }
  if (shown.starts_with(L"\\\\?\\")) shown.remove_prefix(4);
  return win32::fromWide(shown);
}

void File::close() {
  if (handle_ != -1) {
    ::CloseHandle(asHandle(handle_));
    handle_ = -1;
  }
}

char pathSeparator() { return '\\'; }

bool isDosDeviceName(std::string_view element) {
  using IsDosDeviceName = ULONG(WINAPI*)(PCWSTR);
  // Looked up once: ntdll is always loaded, but the call is not in its
  // import library.
  static const IsDosDeviceName call = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<IsDosDeviceName>(
                       reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlIsDosDeviceName_U")))
                 : nullptr;
  }();
  if (!call) return false;
  std::wstring wide = win32::toWide(element);
  return call(wide.c_str()) != 0;
}

}  // namespace sitebox::platform
