#include "platform/system.h"

#include <windows.h>

#include <malloc.h>

#include <string>
#include <vector>

#include "platform/win32/wide.h"

namespace sitebox::platform {
namespace {

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// A console shows UTF-16 whatever its code page; a file or pipe gets the
// UTF-8 bytes unchanged. Line feeds stay bare in both.
void writeText(DWORD which, std::string_view utf8) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  if (isConsole(h)) {
    std::wstring wide = win32::toWide(utf8);
    const wchar_t* p = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD chunk = left > 0x4000 ? 0x4000 : static_cast<DWORD>(left);
      DWORD written = 0;
      if (!WriteConsoleW(h, p, chunk, &written, nullptr) || written == 0) return;
      p += written;
      left -= written;
    }
    return;
  }
  const char* p = utf8.data();
  std::size_t left = utf8.size();
  while (left > 0) {
    DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) return;
    p += written;
    left -= written;
  }
}

// Bytes of a console character already decoded but not yet handed out.
struct ConsoleInput {
  std::string pending;
  std::size_t next = 0;
  bool haveUnit = false;  // a unit read ahead after a lone high surrogate
  wchar_t unit = 0;
};
ConsoleInput consoleInput;

enum class UnitRead { unit, end, error };

UnitRead readConsoleUnit(HANDLE h, wchar_t& out) {
  if (consoleInput.haveUnit) {
    consoleInput.haveUnit = false;
    out = consoleInput.unit;
  } else {
    DWORD got = 0;
    if (!ReadConsoleW(h, &out, 1, &got, nullptr)) return UnitRead::error;
    if (got == 0) return UnitRead::end;
  }
  return out == 0x1A ? UnitRead::end : UnitRead::unit;  // Ctrl+Z ends the input
}

StdinRead readConsoleByte(HANDLE h, unsigned char& out) {
  if (consoleInput.next >= consoleInput.pending.size()) {
    wchar_t first = 0;
    UnitRead r = readConsoleUnit(h, first);
    if (r == UnitRead::end) return StdinRead::end;
    if (r == UnitRead::error) return StdinRead::error;
    std::wstring units(1, first);
    if (first >= 0xD800 && first <= 0xDBFF) {
      wchar_t second = 0;
      r = readConsoleUnit(h, second);
      if (r == UnitRead::unit) {
        if (second >= 0xDC00 && second <= 0xDFFF) {
          units.push_back(second);
        } else {
          consoleInput.haveUnit = true;
          consoleInput.unit = second;
        }
      }
      // An end or error after a lone high surrogate shows on the next read.
    }
    consoleInput.pending = win32::fromWide(units);
    consoleInput.next = 0;
  }
  out = static_cast<unsigned char>(consoleInput.pending[consoleInput.next++]);
  return StdinRead::byte;
}

}  // namespace

std::error_code executablePath(std::string& out) {
  std::vector<wchar_t> buffer(1024);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {static_cast<int>(GetLastError()), std::system_category()};
    if (n < buffer.size()) {
      std::wstring_view path(buffer.data(), n);
      path = path.substr(0, path.find(L'\0'));
      out = win32::fromWide(path);
      return {};
    }
    // The name was cut to fit: ask again with more room.
    buffer.resize(buffer.size() + 1024);
  }
}

void writeStdout(std::string_view utf8) { writeText(STD_OUTPUT_HANDLE, utf8); }
void writeStderr(std::string_view utf8) { writeText(STD_ERROR_HANDLE, utf8); }

StdinRead readStdinByte(unsigned char& out) {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return StdinRead::error;
  if (isConsole(h)) return readConsoleByte(h, out);
  DWORD got = 0;
  if (!ReadFile(h, &out, 1, &got, nullptr)) {
    // A pipe whose writer has gone is the end of input, not a failure.
    return GetLastError() == ERROR_BROKEN_PIPE ? StdinRead::end : StdinRead::error;
  }
  return got == 1 ? StdinRead::byte : StdinRead::end;
}

std::string errorMessage(std::error_code error) {
  // Asio reports Windows (and WSA) codes in a category of its own.
  const bool native =
      error.category() == std::system_category() || std::string_view(error.category().name()) == "asio.system";
  if (!native) return error.message();
  const DWORD code = static_cast<DWORD>(error.value());
  // US English first, then the system's own choice of language; a text that
  // does not fit 300 units counts as none.
  for (DWORD language : {DWORD{0x0409}, DWORD{0}}) {
    wchar_t buffer[300];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             language, buffer, 300, nullptr);
    if (n == 0) continue;
    while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n')) --n;
    return win32::fromWide(std::wstring_view(buffer, n));
  }
  return "winapi error #" + std::to_string(code);
}

void releaseFreeMemory() { ::_heapmin(); }

// Console control events keep Windows' default handling: Ctrl+C, closing the
// console, logoff and shutdown end the process at once.
void prepareProcess() {
  // A "no disk in drive" box for an empty card reader or DVD drive on PATH
  // (met by the browser search) or a folder link onto removed media would
  // hold the thread that touched it until someone clicks: let the call fail
  // instead. The flags the program was started with are kept.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS);
}

void exitProcess(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace sitebox::platform
