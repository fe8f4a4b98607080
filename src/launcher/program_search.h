// The search for the program that opens the browser.
//
// A program is only ever run from an absolute PATH directory. A copy found
// first in the current directory or through a relative PATH entry (the
// "implicit candidate") is never run: it blocks the launch unless it is the
// very same file as the one found through the absolute entry. This keeps a
// program planted in the working folder (a download folder, say) from being
// run in place of the system's.
//
// Windows style: PATH split at ';' outside double quotes, quotes removed,
// empty pieces skipped; every extension of PATHEXT tried; the current
// directory searched first unless NoDefaultCurrentDirectoryInExePath is set.
// Posix style: PATH split at ':' with an empty piece meaning the current
// directory, which is also always probed first; no extensions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "launcher/windows_path.h"
#include "platform/files.h"
#include "platform/launch.h"

namespace sitebox::launcher {

// The environment and the file system as the search sees them.
class SearchHost {
 public:
  virtual ~SearchHost() = default;
  // nullopt when the variable is not set; an empty value is set.
  virtual std::optional<std::string> variable(const std::string& name) const = 0;
  // File status, links followed.
  virtual std::error_code status(const std::string& path, platform::FileStatus& out) const = 0;
  // File identity, links not followed.
  virtual std::error_code identity(const std::string& path, platform::FileIdentity& out) const = 0;
};

// The host of the running program: its environment and file system.
const SearchHost& systemSearchHost();

enum class SearchError {
  none,
  notFound,         // no acceptable file anywhere
  implicitRefused,  // only a current-directory / relative-PATH copy, or one that differs from the PATH hit
  notSearchable,    // the name holds a separator or colon: it would be a path, not a name
};

struct SearchResult {
  std::string path;  // empty unless error is none
  SearchError error = SearchError::none;
};

// The extensions tried on Windows: PATHEXT lower-cased, split at ';', empty
// pieces dropped, a '.' put in front where missing; the default list when
// PATHEXT is unset or empty.
std::vector<std::string> extensionList(const std::optional<std::string>& pathext);

// PATH pieces in order, as the style reads them (see above).
std::vector<std::string> splitSearchPath(std::string_view path, PathStyle style);

SearchResult searchProgram(std::string_view name, PathStyle style, const SearchHost& host);

}  // namespace sitebox::launcher
