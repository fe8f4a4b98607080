// Placeholder until the service log is built.
#include "http/service_log.h"

#include "platform/system.h"

namespace sitebox::http {
void ServiceLog::print(std::string_view message) { platform::writeStderr(message); }
}  // namespace sitebox::http
