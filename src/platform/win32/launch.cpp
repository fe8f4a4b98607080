// Starting rundll32 on Windows: the standard handles on NUL, and an explicit
// list of inherited handles so that nothing else of this program (its console
// handles, a socket) reaches the child.
#include "platform/launch.h"

#include <windows.h>

#include <memory>
#include <type_traits>

#include "platform/win32/long_path.h"
#include "platform/win32/wide.h"

namespace sitebox::platform {
namespace {

std::error_code lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// Closes what it holds when the launch returns, on every path.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE* receive() { return &handle_; }

 private:
  HANDLE handle_ = nullptr;
};

HANDLE openNul(DWORD access) {
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// "name=value\0" per entry and one more NUL: the block CreateProcessW takes
// with CREATE_UNICODE_ENVIRONMENT. An entry holding a NUL cannot be written.
bool makeEnvironmentBlock(const std::vector<std::string>& entries, std::wstring& block) {
  for (const std::string& entry : entries) {
    if (entry.find('\0') != std::string::npos) return false;
    block += win32::toWide(entry);
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return true;
}

struct AttributeListDeleter {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    DeleteProcThreadAttributeList(list);
    delete[] reinterpret_cast<char*>(list);
  }
};
using AttributeList = std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, AttributeListDeleter>;

// An attribute list naming exactly `handles` as the ones the child inherits.
std::error_code makeHandleList(HANDLE* handles, std::size_t count, AttributeList& out) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  if (size == 0) return lastError();
  auto* raw = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(new char[size]);
  if (!InitializeProcThreadAttributeList(raw, 1, 0, &size)) {
    const std::error_code error = lastError();
    delete[] reinterpret_cast<char*>(raw);
    return error;
  }
  out.reset(raw);
  if (!UpdateProcThreadAttribute(raw, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                 nullptr, nullptr)) {
    return lastError();
  }
  return {};
}

}  // namespace

UrlOpener urlOpener() { return {"rundll32", {"url.dll,FileProtocolHandler"}}; }

std::optional<std::string> environmentVariable(const std::string& name) {
  const std::wstring wideName = win32::toWide(name);
  std::wstring value(256, L'\0');
  while (true) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // Zero is both "not set" and "set to the empty text".
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return win32::fromWide(value);
    }
    value.resize(length);  // `length` counts the terminating NUL here
  }
}

std::vector<std::string> environmentEntries() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    entries.push_back(win32::fromWide(text));
    entry += text.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

std::error_code fileIdentity(const std::string& path, FileIdentity& out) {
  std::wstring wide;
  if (std::error_code error = win32::fileSystemPath(path, wide)) return error;
  // No access rights are needed to read the identity; the reparse point
  // itself is opened, not its target.
  OwnedHandle file(CreateFileW(wide.c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return lastError();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return lastError();
  out.volume = info.dwVolumeSerialNumber;
  out.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return {};
}

std::error_code spawnDetached(const SpawnRequest& request) {
  if (request.program.find('\0') != std::string::npos || request.commandLine.find('\0') != std::string::npos) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  std::wstring environment;
  if (request.environment && !makeEnvironmentBlock(*request.environment, environment)) {
    return std::make_error_code(std::errc::invalid_argument);
  }

  // Three handles of our own, never inheritable; the child gets duplicates.
  OwnedHandle nulIn(openNul(GENERIC_READ));
  OwnedHandle nulOut(openNul(GENERIC_WRITE));
  OwnedHandle nulErr(openNul(GENERIC_WRITE));
  if (!nulIn.valid() || !nulOut.valid() || !nulErr.valid()) return lastError();

  const HANDLE self = GetCurrentProcess();
  OwnedHandle childIn, childOut, childErr;
  if (!DuplicateHandle(self, nulIn.get(), self, childIn.receive(), 0, TRUE, DUPLICATE_SAME_ACCESS) ||
      !DuplicateHandle(self, nulOut.get(), self, childOut.receive(), 0, TRUE, DUPLICATE_SAME_ACCESS) ||
      !DuplicateHandle(self, nulErr.get(), self, childErr.receive(), 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return lastError();
  }

  HANDLE inherited[3] = {childIn.get(), childOut.get(), childErr.get()};
  AttributeList attributes;
  if (std::error_code error = makeHandleList(inherited, 3, attributes)) return error;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = childIn.get();
  startup.StartupInfo.hStdOutput = childOut.get();
  startup.StartupInfo.hStdError = childErr.get();
  startup.lpAttributeList = attributes.get();

  // The program's path stays in its plain form: Windows documents the long
  // "\\?\" form for its file calls, not for the program CreateProcessW
  // starts, and the search finds rundll32 in the system's own folders or on PATH.
  const std::wstring application = win32::toWide(request.program);
  std::wstring commandLine = win32::toWide(request.commandLine);  // CreateProcessW may write into it
  PROCESS_INFORMATION process{};
  const BOOL created = CreateProcessW(
      application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
      request.environment ? environment.data() : nullptr, nullptr, &startup.StartupInfo, &process);
  if (!created) return lastError();
  // Nobody waits for the child or reads its exit status.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {};
}

}  // namespace sitebox::platform
