// The operating system's table of content types by file-name extension.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sitebox::platform {

// Called once per row with the extension (leading dot included) and the type
// text exactly as the system holds them.
using ContentTypeRow = std::function<void(std::string_view extension, std::string_view type)>;

// Windows: the "Content Type" values of HKEY_CLASSES_ROOT's extension keys,
// all or none (a failed enumeration gives no row). POSIX: /etc/mime.types.
// Failures are not reported: the caller carries on with fewer rows.
void loadSystemContentTypes(const ContentTypeRow& row);

// POSIX only: the rows of a mime.types file ("type ext ext ..." lines, '#'
// comments); a missing or unreadable file gives no row.
void loadMimeTypesFile(const std::string& path, const ContentTypeRow& row);

}  // namespace sitebox::platform
