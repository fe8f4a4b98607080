#include "http/router.h"

#include "http/response_head.h"
#include "text/byte_set.h"
#include "text/html_text.h"
#include "text/percent_encode.h"
#include "text/slash_path.h"

namespace sitebox::http {

namespace {

// The shared cleaning, keeping a trailing "/" of a non-root result.
std::string cleanKeepingSlash(std::string_view path) {
  std::string out = text::cleanSlashPath(path);
  if (out.size() > 1 && path.back() == '/') out += '/';
  return out;
}

// True when cleanRoutePath gives `path` back: a clean path, with or without
// one trailing "/" ("//" is the root's, and cleans to "/").
bool isCleanRoutePath(std::string_view path) {
  if (path.size() > 2 && path.back() == '/') path.remove_suffix(1);
  return text::isCleanSlashPath(path);
}

std::string withQuery(std::string location, const RequestInfo& request) {
  if (!request.rawQuery.empty()) {
    location += '?';
    location += request.rawQuery;
  }
  return location;
}

// The location with its path part cleaned and its query part ("?" included)
// put back unchanged.
std::string cleanLocation(std::string_view location) {
  std::size_t q = location.find('?');
  std::string_view pathPart = location.substr(0, q);
  std::string out = pathPart.empty() ? std::string("/") : cleanKeepingSlash(pathPart);
  if (q != std::string_view::npos) out += location.substr(q);
  return out;
}

}  // namespace

std::string cleanRoutePath(std::string_view path) {
  if (path.empty()) return "/";
  if (path.front() != '/') {
    std::string rooted;
    rooted.reserve(path.size() + 1);
    rooted += '/';
    rooted += path;
    return cleanKeepingSlash(rooted);
  }
  return cleanKeepingSlash(path);
}

RouteDecision decideRoute(const RequestInfo& request, std::string& room) {
  if (request.target == "*") return {RouteDecision::Kind::badRequest, {}, {}};
  const std::string_view ep = request.escapedPath(room);
  if (request.is(Method::connect)) {
    // An authority-form target names no resource of this site.
    if (ep.empty()) return {RouteDecision::Kind::redirect, withQuery("/", request), {}};
    return {RouteDecision::Kind::handler, {}, ep};
  }
  // Nearly every path is clean already: that is checked in place, and only
  // another path is cleaned into a copy.
  if (!isCleanRoutePath(ep)) {
    std::string clean = cleanRoutePath(ep);
    if (clean != ep) return {RouteDecision::Kind::redirect, withQuery(std::move(clean), request), {}};
  }
  return {RouteDecision::Kind::handler, {}, ep};
}

std::string redirectLocationValue(std::string_view location) {
  static constexpr auto kAscii = text::byteRange(0x00, 0x7F);
  std::string clean = cleanLocation(location);
  std::string out;
  out.reserve(clean.size());
  text::appendPercentEncoded(out, clean, kAscii, text::HexCase::lower);
  return out;
}

std::string redirectBody(std::string_view location, int status) {
  std::string body = "<a href=\"";
  text::appendHtmlEscaped(body, cleanLocation(location));
  body += "\">";
  body += reasonPhrase(status);
  body += "</a>.\n\n";
  return body;
}

void sendRedirect(Reply& response, const RequestInfo& request, std::string_view location, int status) {
  HeaderMap& header = response.header();
  bool hadType = header.has("Content-Type");
  header.set("Location", redirectLocationValue(location));
  if (!hadType && (request.is(Method::get) || request.is(Method::head))) {
    header.set("Content-Type", "text/html; charset=utf-8");
  }
  response.writeStatus(status);
  if (!hadType && request.is(Method::get)) {
    response.append(redirectBody(location, status));
  }
}

void Router::register_(std::string pattern, std::shared_ptr<Handler> handler) {
  std::lock_guard lock(registering_);
  const Routes* old = current_.load(std::memory_order_relaxed);
  auto table = std::make_unique<Routes>(old ? *old : Routes());
  table->emplace_back(std::move(pattern), std::move(handler));
  current_.store(table.get(), std::memory_order_release);
  tables_.push_back(std::move(table));
}

Handler* Router::match(std::string_view path) const {
  const Routes* routes = current_.load(std::memory_order_acquire);
  if (routes == nullptr) return nullptr;
  // A pattern ending in "/" names a subtree, any other one exact path; the
  // longest matching pattern wins.
  const Routes::value_type* best = nullptr;
  for (const auto& route : *routes) {
    const std::string& pattern = route.first;
    bool hit = pattern.ends_with('/') ? path.starts_with(pattern) : path == pattern;
    if (hit && (!best || pattern.size() > best->first.size())) best = &route;
  }
  return best ? best->second.get() : nullptr;
}

void Router::dispatch(const RequestInfo& request, Reply& response) {
  std::string room;
  const RouteDecision decision = decideRoute(request, room);
  if (decision.kind == RouteDecision::Kind::handler) {
    if (Handler* handler = match(decision.path)) return handler->serve(request, response);
  }
  answerUnhandled(request, response, decision);
}

void Router::answerUnhandled(const RequestInfo& request, Reply& response, const RouteDecision& decision) {
  switch (decision.kind) {
    case RouteDecision::Kind::badRequest:
      if (request.atLeast(1, 1)) response.header().set("Connection", "close");
      response.writeStatus(400);
      return;
    case RouteDecision::Kind::redirect:
      sendRedirect(response, request, decision.location, 301);
      return;
    case RouteDecision::Kind::handler:
      break;
  }
  // No route: unreachable with the route "/" in place, as every clean path
  // begins with "/".
  response.header().set("Content-Type", "text/plain; charset=utf-8");
  response.header().set("X-Content-Type-Options", "nosniff");
  response.writeStatus(404);
  response.append("404 page not found\n");
}

}  // namespace sitebox::http
