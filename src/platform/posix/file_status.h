// The status of a file as this program sees it, from the system's own record:
// one reading for an open descriptor and for a path.
#pragma once

#include <sys/stat.h>

#include "platform/files.h"

namespace sitebox::platform::posix {

FileStatus statusOf(const struct stat& st);

}  // namespace sitebox::platform::posix
