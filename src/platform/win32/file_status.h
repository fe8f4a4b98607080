// The status of a file as this program sees it, from Windows' own record:
// one reading for an open handle and for a path.
#pragma once

#include <windows.h>

#include <system_error>

#include "platform/files.h"

namespace sitebox::platform::win32 {

// Directory or not, size and last-write time of an open handle.
std::error_code statusOfHandle(HANDLE handle, FileStatus& out);

}  // namespace sitebox::platform::win32
