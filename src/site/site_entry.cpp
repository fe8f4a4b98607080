// Placeholder until site entries are built.
#include "site/site_entry.h"

namespace sitebox::site {
SiteEntry::SiteEntry(platform::File file, std::string name) : file_(std::move(file)), name_(std::move(name)) {}
std::error_code SiteEntry::read(void*, std::size_t, std::size_t& got) { got = 0; return {}; }
std::error_code SiteEntry::seek(std::int64_t) { return {}; }
std::error_code SiteEntry::info(EntryInfo&) const { return std::make_error_code(std::errc::not_supported); }
std::error_code SiteEntry::readEntries(std::vector<EntryInfo>&) { return std::make_error_code(std::errc::not_supported); }
void SiteEntry::close() {}
}  // namespace sitebox::site
