// The members of an open folder, as Windows hands them out in batches
// (GetFileInformationByHandleEx with the directory information classes).
// The batch request is a parameter, so the answers of file systems that this
// machine does not have (network shares, VM shared folders, odd drivers) can
// be played back to the code that reads them.
#pragma once

#include <windows.h>

#include <functional>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace sitebox::platform::win32 {

// Fills `buffer` (`size` bytes) with the next batch of members in the form
// `kind` and returns ERROR_SUCCESS, or returns the Windows error code.
using DirectoryQuery = std::function<DWORD(FILE_INFO_BY_HANDLE_CLASS kind, void* buffer, DWORD size)>;

// Every member that `query` yields, without "." and "..": in the
// FileIdBothDirectory form where the file system offers it, else in the
// FileFullDirectory form. On failure `out` is empty.
std::error_code readDirectoryMembers(const DirectoryQuery& query, DirMembers& out);

}  // namespace sitebox::platform::win32
