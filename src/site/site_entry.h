// An opened file or folder of the site and its status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// Owned by the request that opened it; closed on every exit path (at the
// latest by the destructor).
class SiteEntry {
 public:
  SiteEntry() = default;
  SiteEntry(platform::File file, std::string name);
  // `status` was read from the open handle right after opening: info()
  // answers from it instead of asking the system a second time.
  SiteEntry(platform::File file, std::string name, const platform::FileStatus& status);

  std::error_code read(void* buffer, std::size_t size, std::size_t& got);
  std::error_code seek(std::int64_t offset);
  std::error_code info(EntryInfo& out) const;
  // Members of a folder (name and isDirectory only), without "." and "..".
  std::error_code readEntries(std::vector<EntryInfo>& out);
  void close();
  bool isOpen() const { return file_.isOpen(); }
  const std::string& name() const { return name_; }
  // The name given by info(): the index page of a folder is always "index.html".
  void rename(std::string name) { name_ = std::move(name); }
  platform::File& file() { return file_; }

 private:
  platform::File file_;
  std::string name_;
  std::optional<platform::FileStatus> status_;
};

}  // namespace sitebox::site
