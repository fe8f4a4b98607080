/*
 * Keeps an opened file with its name and status, and lists a folder's members by name and kind
 * only.
 */
#include "site/site_entry.h"

namespace sitebox::site {

SiteEntry::SiteEntry(platform::File file, std::string name, const platform::FileStatus& status)
    : file_(std::move(file)), name_(std::move(name)), status_(status) {}

std::error_code SiteEntry::readEntries(std::vector<EntryInfo>& out) {
  std::vector<platform::DirMember> members;
  std::error_code error = file_.readMembers(members);
  // Cleared before the error check, so a failed read leaves none of the caller's old entries
  // behind.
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

}  // namespace sitebox::site
