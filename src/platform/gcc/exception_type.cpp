// g++'s runtime, which the native and the mingw builds share: the Itanium
// C++ ABI's own calls name the exception's type.
#include "platform/exception_type.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace sitebox::platform {

std::string currentExceptionTypeName() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return {};
  int status = 0;
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type->name();
  std::free(demangled);
  return name;
}

}  // namespace sitebox::platform
