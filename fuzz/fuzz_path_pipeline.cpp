// The road of a request path to a file name: the request target is read
// (percent-decoding), the router cleans the encoded path (cleanRoutePath,
// redirecting when that changes it), the site cleans the decoded path
// lexically and localizeName turns it into the system's form.
//
// Input: the request target (after a leading "/", added when missing).
//
// Invariants:
// - a redirect's Location is already clean, so following it never redirects again;
// - the site's cleaned path begins with "/", has no empty, "." or ".."
//   element, and cleaning it again changes nothing;
// - a localized name has no ".." element under either separator, no NUL,
//   nothing the system would read as a drive, stream or separator on Windows,
//   and no element that Windows would shorten (trailing dots and spaces) into
//   ".." or into nothing; joined to a root it never leaves the root.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/request_reader.h"
#include "http/router.h"
#include "site/path_rules.h"
#include "site/site_file_system.h"

using namespace sitebox;

namespace {

bool noDevices(std::string_view) { return false; }

// Splits at `sep`; calls f for each element.
template <typename F>
void elements(std::string_view s, char sep, F&& f) {
  for (;;) {
    const std::size_t k = s.find(sep);
    f(s.substr(0, k));
    if (k == std::string_view::npos) return;
    s.remove_prefix(k + 1);
  }
}

void checkLocalized(std::string_view name, char sep) {
  std::string out;
  if (!site::localizeName(name, out, sep, noDevices)) return;
  FUZZ_CHECK(out.find('\0') == std::string::npos);
  FUZZ_CHECK(out.size() == name.size());
  if (sep == '\\') FUZZ_CHECK(name.find_first_of(":\\") == std::string_view::npos);
  elements(out, sep, [&](std::string_view e) {
    FUZZ_CHECK(e != "..");  // "." stays where it is, which no name can leave
    FUZZ_CHECK(!e.empty() || out.empty());
    if (sep == '\\' && e != ".") {
      // Windows drops trailing dots and spaces from a name element.
      std::string_view w = e;
      while (!w.empty() && (w.back() == '.' || w.back() == ' ')) w.remove_suffix(1);
      FUZZ_CHECK(!w.empty());
    }
  });
  // Joined to a root and cleaned, the path stays below the root.
  const std::string joined = site::cleanSlashPath("/root/" + std::string(name));
  FUZZ_CHECK(joined == "/root" || joined.starts_with("/root/"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string target(reinterpret_cast<const char*>(data), size);
  if (target.empty() || target.front() != '/') target.insert(0, 1, '/');
  const std::string head = "GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n";
  http::RequestHeadParser parser;
  std::size_t used = 0;
  if (parser.feed(head, used) != http::RequestHeadParser::Status::done) return 0;
  http::RequestInfo& request = parser.request();

  // The router's view: the encoded path.
  const std::string escaped = request.escapedPath();
  const std::string routeClean = http::cleanRoutePath(escaped);
  FUZZ_CHECK(http::cleanRoutePath(routeClean) == routeClean);
  std::string room;
  const http::RouteDecision decision = http::decideRoute(request, room);
  FUZZ_CHECK(decision.kind != http::RouteDecision::Kind::handler || decision.path == escaped);
  if (decision.kind == http::RouteDecision::Kind::redirect) {
    std::string_view location = decision.location;
    location = location.substr(0, location.find('?'));
    FUZZ_CHECK(http::cleanRoutePath(location) == location);
    elements(location, '/', [](std::string_view e) { FUZZ_CHECK(e != ".." && e != "."); });
    return 0;
  }
  FUZZ_CHECK(decision.kind == http::RouteDecision::Kind::handler);

  // The site's view: the decoded path, which may hold "/" and "." that
  // arrived encoded.
  const std::string clean = site::cleanSlashPath(request.path);
  FUZZ_CHECK(!clean.empty() && clean.front() == '/');
  FUZZ_CHECK(site::cleanSlashPath(clean) == clean);
  if (clean != "/") {
    elements(std::string_view(clean).substr(1), '/',
             [](std::string_view e) { FUZZ_CHECK(!e.empty() && e != "." && e != ".."); });
  }
  const std::string name = clean == "/" ? std::string(".") : clean.substr(1);
  checkLocalized(name, '/');
  checkLocalized(name, '\\');
  // localizeName also sees names nobody cleaned.
  checkLocalized(std::string_view(target).substr(1), '\\');
  return 0;
}
