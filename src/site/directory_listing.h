// The HTML listing of a folder without an index page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/request_info.h"
#include "http/reply.h"
#include "site/site_entry.h"

namespace sitebox::site {

void sendDirectoryListing(http::Reply& response, const http::RequestInfo& request, SiteEntry& directory,
                          const EntryInfo& info);

// The page for the members (name and isDirectory), sorted here by the bytes
// of their names.
std::string listingPage(platform::DirMembers& members);

// One member's link relative to the listed folder (its shown text is the
// name, HTML-escaped: text/html_text.h); a folder's name carries its
// trailing "/" already.
void appendListingLink(std::string& out, std::string_view name);

}  // namespace sitebox::site
