#include "site/directory_listing.h"

#include <algorithm>

#include "http/service_log.h"
#include "platform/system.h"
#include "site/conditional.h"
#include "site/content_delivery.h"
#include "site/error_replies.h"
#include "text/byte_set.h"
#include "text/html_text.h"
#include "text/percent_encode.h"

namespace sitebox::site {

namespace {

// Bytes a link keeps as they are: unreserved characters and the sub-delims
// and ":" "@" "/" that a path segment may hold (RFC 3986 section 3.3), less
// the ones browsers treat specially.
constexpr auto kKeptInLink = text::alnumAnd("-._~$&+,/:;=@");

}  // namespace

void appendListingLink(std::string& out, std::string_view name) {
  // A ":" before the first "/" would make the link's first segment read as a
  // URL scheme ("javascript:x"); "./" keeps it a relative path (RFC 3986
  // section 4.2).
  const std::string_view firstSegment = name.substr(0, name.find('/'));
  if (firstSegment.find(':') != std::string_view::npos) out += "./";
  // A browser decodes character references inside the attribute, so a bare
  // "&" would turn a name such as "&copy.txt" into a link to another file;
  // written as "&amp;" it reaches the name itself.
  for (;;) {
    const std::size_t amp = name.find('&');
    text::appendPercentEncoded(out, name.substr(0, amp), kKeptInLink, text::HexCase::upper);
    if (amp == std::string_view::npos) return;
    out += "&amp;";
    name.remove_prefix(amp + 1);
  }
}

std::string listingPage(std::vector<platform::DirMember>& members) {
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values, with a prefix first.
  std::sort(members.begin(), members.end(),
            [](const platform::DirMember& a, const platform::DirMember& b) { return a.name < b.name; });
  std::string page =
      "<!doctype html>\n"
      "<meta name=\"viewport\" content=\"width=device-width\">\n"
      "<pre>\n";
  std::string name;
  for (const platform::DirMember& m : members) {
    name = m.name;
    if (m.isDirectory) name += '/';
    page += "<a href=\"";
    appendListingLink(page, name);
    page += "\">";
    text::appendHtmlEscaped(page, name);
    page += "</a>\n";
  }
  page += "</pre>\n";
  return page;
}

void sendDirectoryListing(http::Reply& response, const http::RequestInfo& request, SiteEntry& directory,
                          const EntryInfo& info) {
  // Only If-Modified-Since applies to a listing (RFC 9110 section 13.1.3);
  // the page has no validator of its own that the other fields could test.
  if (testIfModifiedSince(request, info.modTime) == ConditionResult::failed) {
    sendNotModifiedReply(response);
    return;
  }
  addLastModified(response, info.modTime);

  std::vector<platform::DirMember> members;
  if (const std::error_code ec = directory.readEntries(members)) {
    http::ServiceLog::print("http: error reading directory: " + platform::errorMessage(ec));
    sendErrorReply(response, "Error reading directory", 500);
    return;
  }
  const std::string page = listingPage(members);
  members = {};  // the page holds everything now; give the list's memory back before sending
  response.header().set("Content-Type", "text/html; charset=utf-8");
  response.append(page);
}

}  // namespace sitebox::site
