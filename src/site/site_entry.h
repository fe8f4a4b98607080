// An opened file or folder of the site and its status.
#pragma once

#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace sitebox::site {

// The status of an opened entry. Its name is the last element of the name
// it was opened by, with the request's letters ("index.html" for an index
// page, the site folder's own name for the root): a view of that name.
struct EntryInfo {
  std::string_view name;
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
  // `name` is kept as a view: the text it views must outlive the entry.
  SiteEntry(platform::File file, std::string_view name, const platform::FileStatus& status)
      : file_(std::move(file)), name_(name), status_(status) {}

  EntryInfo info() const { return {name_, status_.isDirectory, status_.modTime, status_.size}; }
  // Members of a folder, without "." and "..".
  std::error_code readEntries(platform::DirMembers& out) { return file_.readMembers(out); }
  void close() { file_.close(); }
  platform::File& file() { return file_; }

 private:
  platform::File file_;
  std::string_view name_;
  platform::FileStatus status_;
};

}  // namespace sitebox::site
