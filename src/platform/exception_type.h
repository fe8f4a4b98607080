// What the C++ runtime tells of the exception being handled.
#pragma once

#include <string>

namespace sitebox::platform {

// The type of the exception being handled, as it is written in the source
// ("std::runtime_error"), or empty when no exception is being handled or the
// runtime cannot tell. Called inside a catch block, also one that caught
// everything with "...".
std::string currentExceptionTypeName();

}  // namespace sitebox::platform
