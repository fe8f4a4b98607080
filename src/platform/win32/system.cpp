// Placeholder until the process facilities are built for this platform.
#include "platform/system.h"

#include <cstdlib>

namespace sitebox::platform {
std::error_code executablePath(std::string& out) { out.clear(); return std::make_error_code(std::errc::not_supported); }
void writeStdout(std::string_view) {}
void writeStderr(std::string_view) {}
std::string errorMessage(std::error_code error) { return error.message(); }
void prepareProcess() {}
void exitProcess(int status) { std::_Exit(status); }
}  // namespace sitebox::platform
