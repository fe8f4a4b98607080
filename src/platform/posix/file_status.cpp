// Placeholder until file status is built for this platform.
#include "platform/files.h"

namespace sitebox::platform {
ErrorClass classifyError(std::error_code) { return ErrorClass::other; }
std::error_code statusFollow(const std::string&, FileStatus&) { return std::make_error_code(std::errc::not_supported); }
}  // namespace sitebox::platform
