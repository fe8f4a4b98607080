// Process-wide facilities: executable path, console, error texts, exit.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace sitebox::platform {

// Full path of the running executable (UTF-8; WTF-8 on Windows).
std::error_code executablePath(std::string& out);

// One write of the whole text to standard output / standard error.
// Failures are ignored: the program carries on as if written.
void writeStdout(std::string_view utf8);
void writeStderr(std::string_view utf8);

// The system's message text for an error code, or "winapi error #" and the
// code on Windows when the system has none.
std::string errorMessage(std::error_code error);

// Process set-up done once at start (signals, descriptor limits).
void prepareProcess();

[[noreturn]] void exitProcess(int status);

}  // namespace sitebox::platform
