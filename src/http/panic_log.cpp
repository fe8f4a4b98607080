#include "http/panic_log.h"

#include <algorithm>
#include <string>

#include "http/service_log.h"
#include "platform/exception_type.h"

namespace sitebox::http {

namespace {

// The exception's type (demangled) and description. The type is read while
// the exception is being handled again, so this works outside the original
// catch block too.
std::string describeException(std::exception_ptr e, std::string& type) {
  auto currentType = [&type] {
    type = platform::currentExceptionTypeName();
    if (type.empty()) type = "unknown";
  };
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    currentType();
    return x.what();
  } catch (...) {
    currentType();
    return "unknown failure";
  }
}

std::string requestLineOf(const RequestInfo& r) {
  std::string line;
  line.reserve(r.method.size() + std::min<std::size_t>(r.target.size(), 1024) + r.proto.size() + 2);
  line.append(r.method).append(" ").append(std::string_view(r.target).substr(0, 1024)).append(" ").append(r.proto);
  return line;
}

}  // namespace

void logPanic(const Transport& io, const RequestInfo* request, std::exception_ptr failure) noexcept {
  constexpr std::size_t kMaxTrace = 65536;
  try {
    std::string type;
    const std::string what = describeException(failure, type);
    std::string trace = "exception of type " + type + "\nwhile serving: ";
    if (request) trace += requestLineOf(*request);
    trace += "\n";
    if (trace.size() > kMaxTrace) trace.resize(kMaxTrace);
    ServiceLog::print("http: panic serving " + io.peer() + ": " + what + "\n" + trace);
  } catch (...) {
    // Out of memory even for the line: the failure goes unlogged, and only
    // its connection ends.
  }
}

}  // namespace sitebox::http
