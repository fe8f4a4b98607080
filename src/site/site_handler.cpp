#include "site/site_handler.h"

#include "http/service_log.h"
#include "platform/system.h"
#include "site/content_delivery.h"
#include "site/directory_listing.h"
#include "site/error_replies.h"
#include "site/path_rules.h"

namespace sitebox::site {
namespace {

// An entry that exists but would not open is the server's fault: the
// operator is told which and why, once a second at most, since a server out
// of descriptors fails every request alike.
void logOpenFailure(std::string_view name, const OpenFailure& failure) {
  static http::LogThrottle throttle;
  if (!throttle.allow()) return;
  http::ServiceLog::print("site: cannot open " + http::escapePath(name) + ": " +
                          platform::errorMessage(failure.error));
}

std::string joined(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + b.size());
  out += a;
  out += b;
  return out;
}

}  // namespace

SiteHandler::SiteHandler(std::string root) : files_(std::move(root)) {}

void SiteHandler::serve(const http::RequestInfo& request, http::Reply& response) {
  const std::string& path = request.path;
  // The canonical URL of an index page is its folder's; decided before
  // anything is opened.
  if (path.ends_with("/index.html")) {
    sendLocalRedirect(response, request, "./");
    return;
  }
  // Nearly every path is clean already and is used as it is.
  std::string cleaned;
  std::string_view clean = path;
  if (!isCleanSlashPath(clean)) clean = cleaned = cleanSlashPath(path);
  SiteEntry entry;
  if (OpenFailure failure = files_.open(clean, entry)) {
    if (failure.kind == OpenErrorKind::other) logOpenFailure(clean, failure);
    ErrorReply reply = errorReplyFor(failure.kind);
    sendSiteErrorReply(response, reply.text, reply.status);
    return;
  }
  EntryInfo info = entry.info();

  // Folders are addressed with a trailing "/" and files without, so relative
  // links in pages resolve where their authors meant.
  const bool endsWithSlash = path.ends_with('/');
  if (info.isDirectory && !endsWithSlash) {
    entry.close();
    sendLocalRedirect(response, request, joined(lastElement(path), "/"));
    return;
  }
  if (!info.isDirectory && endsWithSlash) {
    entry.close();
    const std::string_view last = lastElement(path);
    if (last == "/" || last == ".") {
      sendSiteErrorReply(response, "http: attempting to traverse a non-directory", 500);
    } else {
      sendLocalRedirect(response, request, joined("../", last));
    }
    return;
  }

  if (info.isDirectory) {
    std::string indexName = joined(clean == "/" ? std::string_view() : clean, "/index.html");
    SiteEntry index;
    if (!files_.open(indexName, index)) {
      entry = std::move(index);
      info = entry.info();
      info.name = "index.html";
    }
  }

  if (info.isDirectory) {
    sendDirectoryListing(response, request, entry, info);
  } else {
    // The reply takes the file over: it stays open until its bytes are sent.
    deliverContent(response, request, info.name, info.modTime, info.size, entry);
  }
}

}  // namespace sitebox::site
