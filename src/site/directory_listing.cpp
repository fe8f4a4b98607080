#include "site/directory_listing.h"

#include <algorithm>

#include "http/service_log.h"
#include "platform/buffer_pool.h"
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

// The most room a thread keeps for the members of the folders it lists.
constexpr std::size_t kKeptMembers = 1024 * 1024;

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

std::string listingPage(platform::DirMembers& members) {
  // std::string_view compares through char_traits<char>, which orders bytes
  // as unsigned values, with a prefix first.
  members.sort([](const platform::DirMember& a, const platform::DirMember& b) { return a.name < b.name; });
  static constexpr std::string_view kHead =
      "<!doctype html>\n"
      "<meta name=\"viewport\" content=\"width=device-width\">\n"
      "<pre>\n";
  static constexpr std::string_view kTail = "</pre>\n";
  // Room for the page at once when no name needs an escape (the page of a
  // large folder would otherwise be copied as it grows): each line is the
  // name twice and the markup around it.
  std::size_t room = kHead.size() + kTail.size();
  for (std::size_t i = 0; i < members.size(); ++i) room += 2 * (members[i].name.size() + 1) + 18;
  std::string page;
  page.reserve(room);
  page += kHead;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const platform::DirMember m = members[i];
    const std::string_view slash = m.isDirectory ? "/" : "";
    page += "<a href=\"";
    appendListingLink(page, m.name);
    page += slash;
    page += "\">";
    text::appendHtmlEscaped(page, m.name);
    page += slash;
    page += "</a>\n";
  }
  page += kTail;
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

  // The thread keeps the members' room for its next listing: given back
  // each time, it went back to the system with the pages it held, and a
  // 10,000-member listing met some 500 fresh pages again. A folder whose
  // members take more than kKeptMembers is not kept.
  thread_local platform::DirMembers members;
  if (const std::error_code ec = directory.readEntries(members)) {
    http::ServiceLog::print("http: error reading directory: " + platform::errorMessage(ec));
    sendErrorReply(response, "Error reading directory", 500);
    return;
  }
  std::string page = listingPage(members);
  if (!platform::kPoolsKeep || members.bytesHeld() > kKeptMembers) members = {};
  response.header().set("Content-Type", "text/html; charset=utf-8");
  response.appendOwned(std::move(page));
}

}  // namespace sitebox::site
