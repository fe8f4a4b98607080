// Placeholder until request reading is built.
#include "http/request_info.h"

namespace sitebox::http {
std::string RequestInfo::escapedPath() const { return path; }
}  // namespace sitebox::http
