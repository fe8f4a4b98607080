#include "site/site_entry.h"

namespace sitebox::site {

SiteEntry::SiteEntry(platform::File file, std::string name) : file_(std::move(file)), name_(std::move(name)) {}

SiteEntry::SiteEntry(platform::File file, std::string name, const platform::FileStatus& status)
    : file_(std::move(file)), name_(std::move(name)), status_(status) {}

std::error_code SiteEntry::read(void* buffer, std::size_t size, std::size_t& got) {
  return file_.read(buffer, size, got);
}

std::error_code SiteEntry::seek(std::int64_t offset) { return file_.seek(offset); }

std::error_code SiteEntry::info(EntryInfo& out) const {
  platform::FileStatus status;
  if (status_) {
    status = *status_;
  } else if (std::error_code error = file_.status(status)) {
    return error;
  }
  out.name = name_;
  out.isDirectory = status.isDirectory;
  out.modTime = status.modTime;
  out.size = status.size;
  return {};
}

std::error_code SiteEntry::readEntries(std::vector<EntryInfo>& out) {
  std::vector<platform::DirMember> members;
  std::error_code error = file_.readMembers(members);
  out.clear();
  if (error) return error;
  out.reserve(members.size());
  for (auto& member : members) {
    EntryInfo info;
    info.name = std::move(member.name);
    info.isDirectory = member.isDirectory;
    out.push_back(std::move(info));
  }
  return {};
}

void SiteEntry::close() { file_.close(); }

}  // namespace sitebox::site
