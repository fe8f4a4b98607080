// An opened file or folder of the site and its status.
#pragma once

#include <cstddef>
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

// Owned by the request that opened it; closed on every exit path.
class SiteEntry {
 public:
  SiteEntry() = default;
  SiteEntry(platform::File file, std::string name);

  std::error_code read(void* buffer, std::size_t size, std::size_t& got);
  std::error_code seek(std::int64_t offset);
  std::error_code info(EntryInfo& out) const;
  // Members of a folder (name and isDirectory only), without "." and "..".
  std::error_code readEntries(std::vector<EntryInfo>& out);
  void close();
  platform::File& file() { return file_; }

 private:
  platform::File file_;
  std::string name_;
};

}  // namespace sitebox::site
