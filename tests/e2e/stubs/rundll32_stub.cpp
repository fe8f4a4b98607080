// Stands in for rundll32.exe in the Windows end-to-end tests: records how it
// was started in launched.txt beside itself, then exits.
//
//   cmdline <the command line, UTF-8>
//   std <in|out|err> <type> console=<0|1> name=<object name>
//   handle <value> <type> name=<object name>      (every other open handle)
//
// Types are GetFileType's (disk, char, pipe, unknown) or "none" for a missing
// handle. The object name tells the null device (\Device\Null) from a file.
#include <windows.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

struct UnicodeString {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
};
using NtQueryObjectFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);

std::string objectName(HANDLE handle) {
  static auto query = reinterpret_cast<NtQueryObjectFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (query == nullptr) return "?";
  alignas(8) unsigned char buffer[4096];
  ULONG got = 0;
  if (query(handle, 1 /* ObjectNameInformation */, buffer, sizeof(buffer), &got) < 0) return "?";
  const auto* name = reinterpret_cast<const UnicodeString*>(buffer);
  return utf8(name->Buffer, name->Length / 2);
}

std::string fileType(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return "none";
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: return "disk";
    case FILE_TYPE_CHAR: return "char";
    case FILE_TYPE_PIPE: return "pipe";
    default: return "unknown";
  }
}

}  // namespace

int main() {
  std::string record = "cmdline " + utf8(GetCommandLineW(), lstrlenW(GetCommandLineW())) + "\n";

  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  const char* names[3] = {"in", "out", "err"};
  HANDLE std[3];
  for (int i = 0; i < 3; ++i) {
    std[i] = GetStdHandle(ids[i]);
    DWORD mode = 0;
    record += std::string("std ") + names[i] + " " + fileType(std[i]) +
              " console=" + (GetConsoleMode(std[i], &mode) ? "1" : "0") + " name=" + objectName(std[i]) + "\n";
  }

  for (ULONG_PTR value = 4; value < 4 * 4096; value += 4) {
    const HANDLE handle = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (!GetHandleInformation(handle, &flags)) continue;
    if (handle == std[0] || handle == std[1] || handle == std[2]) continue;
    record += "handle " + std::to_string(value) + " " + fileType(handle) + " name=" + objectName(handle) + "\n";
  }

  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  std::wstring file(path, length);
  file = file.substr(0, file.find_last_of(L"\\/") + 1) + L"launched.txt";
  const HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(out, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(out);
  return 0;
}
