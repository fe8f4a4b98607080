// The route table: one pattern, "/", in this program.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"

namespace sitebox::http {

// Lexical cleaning of a URL path for routing: "/a/../b" -> "/b"; a trailing
// "/" survives. Works on the percent-encoded form, so "%2F" and "%2E" are
// ordinary bytes here.
std::string cleanRoutePath(std::string_view path);

// What the router does with a request before any handler runs.
struct RouteDecision {
  enum class Kind { badRequest, redirect, handler };
  Kind kind = Kind::handler;
  std::string location;    // redirect: the clean path plus "?" and the query
  std::string_view path;   // handler: the encoded path the route is chosen by
};
// `room` holds the encoded path where the request holds none as it is; the
// decision's path may view it.
RouteDecision decideRoute(const RequestInfo& request, std::string& room);

// The Location value of sendRedirect: the path part cleaned (query kept),
// bytes from 0x80 up written as "%" and two lower-case hex digits.
std::string redirectLocationValue(std::string_view location);
// The small HTML body of sendRedirect for a GET.
std::string redirectBody(std::string_view location, int status);

void sendRedirect(Reply& response, const RequestInfo& request, std::string_view location, int status);

class Router final : public Handler {
 public:
  void register_(std::string pattern, std::shared_ptr<Handler> handler);
  void dispatch(const RequestInfo& request, Reply& response);
  void serve(const RequestInfo& request, Reply& response) override { dispatch(request, response); }

 private:
  using Routes = std::vector<std::pair<std::string, std::shared_ptr<Handler>>>;
  // Every request reads the table, on every thread, while registering is
  // rare: a reader takes the table in force with one plain load, and so
  // writes nothing that other threads read. Registering publishes a new
  // table; the old ones are kept (with their handlers) as long as the
  // router, so a reader never sees one go.
  Handler* match(std::string_view path) const;
  // The reply of a request no handler serves: refused, redirected or not found.
  static void answerUnhandled(const RequestInfo& request, Reply& response, const RouteDecision& decision);

  std::mutex registering_;
  std::vector<std::unique_ptr<const Routes>> tables_;
  std::atomic<const Routes*> current_{nullptr};
};

}  // namespace sitebox::http
