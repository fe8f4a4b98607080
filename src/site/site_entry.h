// An opened file or folder of the site and its status.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace sitebox::site {

struct EntryInfo {
  std::string name;  // opened entry: last element with the request's letters; member: as stored
  bool isDirectory = false;
  platform::Timestamp modTime;
  std::int64_t size = 0;
};

// An open file, its name and its status, owned by the request that opened
// it and closed on every exit path (at the latest by the destructor). The
// status is the one read from the handle right after opening.
class SiteEntry {
 public:
  SiteEntry() = default;
  SiteEntry(platform::File file, std::string name, const platform::FileStatus& status);

  EntryInfo info() const { return {name_, status_.isDirectory, status_.modTime, status_.size}; }
  // Members of a folder (name and isDirectory only), without "." and "..".
  std::error_code readEntries(std::vector<EntryInfo>& out);
  void close() { file_.close(); }
  platform::File& file() { return file_; }

 private:
  platform::File file_;
  std::string name_;
  platform::FileStatus status_;
};

}  // namespace sitebox::site
