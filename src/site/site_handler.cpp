#include "site/site_handler.h"

#include "site/content_delivery.h"
#include "site/directory_listing.h"
#include "site/error_replies.h"
#include "site/path_rules.h"

namespace sitebox::site {
namespace {

void sendOpenFailure(http::Reply& response, const OpenFailure& failure) {
  const ErrorReply reply = errorReplyFor(failure.kind);
  sendSiteErrorReply(response, reply.text, reply.status);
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
    sendOpenFailure(response, failure);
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
    // Only a folder without an index page is listed: one that exists but
    // will not open fails as any file would, rather than show what it hides.
    SiteEntry index;
    if (OpenFailure failure = files_.openIndex(clean, index)) {
      if (failure.kind != OpenErrorKind::notFound) {
        sendOpenFailure(response, failure);
        return;
      }
    } else {
      entry = std::move(index);
      info = entry.info();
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
