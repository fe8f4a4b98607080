#include "platform/win32/dir_members.h"

#include <string_view>

#include "platform/win32/wide.h"

namespace sitebox::platform::win32 {
namespace {

// A folder member is a folder only when it is not a link, junction or other
// name-surrogate reparse point: those are listed as plain names.
bool memberIsDirectory(DWORD attributes, DWORD reparseTag) {
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  return !((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparseTag));
}

template <typename Info>
void collectMembers(const unsigned char* buffer, DirMembers& out) {
  for (std::size_t offset = 0;;) {
    const auto* info = reinterpret_cast<const Info*>(buffer + offset);
    std::wstring_view name(info->FileName, info->FileNameLength / sizeof(WCHAR));
    if (name != L"." && name != L"..") {
      // For a reparse point the EA size field holds its tag.
      out.add(fromWide(name), memberIsDirectory(info->FileAttributes, info->EaSize));
    }
    if (info->NextEntryOffset == 0) break;
    offset += info->NextEntryOffset;
  }
}

// The answers by which a file system refuses the FileIdBothDirectory form
// while it may still give the plain one: the documented ones, and those of
// network redirectors, VM shared folders and drivers that pass the request
// on to something that never heard of it.
bool refusesRicherForm(DWORD code) {
  switch (code) {
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_LEVEL:
    case ERROR_INVALID_FUNCTION:
    case ERROR_GEN_FAILURE:
    case ERROR_INTERNAL_ERROR:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::error_code readDirectoryMembers(const DirectoryQuery& query, DirMembers& out) {
  out.clear();
  std::vector<unsigned char> buffer(64 * 1024);
  // The restart classes begin again from the first member.
  bool fullForm = false;
  bool first = true;
  for (;;) {
    FILE_INFO_BY_HANDLE_CLASS kind = fullForm ? (first ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo)
                                              : (first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo);
    if (DWORD code = query(kind, buffer.data(), static_cast<DWORD>(buffer.size())); code != ERROR_SUCCESS) {
      if (code == ERROR_NO_MORE_FILES) break;
      // A folder without "." and ".." entries of its own (the root of a
      // volume, reached through a junction) that holds nothing answers the
      // first request with "no such file": it is empty, not unreadable.
      if (first && code == ERROR_FILE_NOT_FOUND) break;
      if (first && !fullForm && refusesRicherForm(code)) {
        fullForm = true;
        continue;
      }
      out.clear();
      return {static_cast<int>(code), std::system_category()};
    }
    if (fullForm) {
      collectMembers<FILE_FULL_DIR_INFO>(buffer.data(), out);
    } else {
      collectMembers<FILE_ID_BOTH_DIR_INFO>(buffer.data(), out);
    }
    first = false;
  }
  return {};
}

}  // namespace sitebox::platform::win32
