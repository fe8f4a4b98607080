// Process-wide facilities: executable path, console, error texts, exit.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace sitebox::platform {

// Full path of the running executable (UTF-8; WTF-8 on Windows), as the
// system reports it for the process's main module; never from the working
// directory or the command line.
std::error_code executablePath(std::string& out);

// One write of the whole text to standard output / standard error: to a
// Windows console as UTF-16, to a file or pipe as the UTF-8 bytes unchanged.
// Failures are ignored: the program carries on as if written.
void writeStdout(std::string_view utf8);
void writeStderr(std::string_view utf8);

// One byte of standard input. A console's UTF-16 input is handed out as its
// UTF-8 bytes, and a Ctrl+Z typed at a Windows console counts as the end.
enum class StdinRead { byte, end, error };
StdinRead readStdinByte(unsigned char& out);

// The system's message text for an error code, or "winapi error #" and the
// code on Windows when the system has none.
std::string errorMessage(std::error_code error);

// Gives the memory the allocator holds free back to the system, where the
// allocator keeps it otherwise (glibc's malloc_trim; Windows: _heapmin).
void releaseFreeMemory();

// Process set-up done once at start, before anything touches a file or
// starts a thread (signals and descriptor limits; the error mode on Windows).
void prepareProcess();

// Ends the process at once: no destructors, no atexit handlers, no joins.
[[noreturn]] void exitProcess(int status);

}  // namespace sitebox::platform
