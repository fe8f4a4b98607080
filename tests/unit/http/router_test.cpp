/*
 * Pins down how a request path becomes a routing decision. Table-driven tests feed raw paths to
 * cleanRoutePath, whole requests to decideRoute, and the resulting locations to
 * redirectLocationValue and redirectBody. Cleaning works on the encoded text, so escapes pass
 * through untouched.
 */
#include "http/router.h"

#include <gtest/gtest.h>

namespace sitebox::http {

TEST(CleanRoutePath, Examples) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"", "/"},
      {"a/b", "/a/b"},
      {"/a/../b", "/b"},
      {"//x", "/x"},
      {"/a/./b/", "/a/b/"},
      {"/..", "/"},
      {"/../", "/"},
      {"/a/b", "/a/b"},
      {"/a/", "/a/"},
      {"/a/..//", "/"},
      {"/%2e%2e/x", "/%2e%2e/x"},  // encoded dots are not dots
      {"/a%2F../b", "/a%2F../b"},  // nor is an encoded slash a separator
  };
  for (const auto& c : cases) EXPECT_EQ(cleanRoutePath(c.in), c.out) << c.in;
}

// The method is moved into r before methodNamed runs, so the lookup must read r.method and not the
// emptied parameter. rawPath is left at its default; a test that needs it sets it afterwards.
RequestInfo request(std::string method, std::string target, std::string path, std::string rawQuery = "") {
  RequestInfo r;
  r.method = std::move(method);
  r.methodId = methodNamed(r.method);
  r.target = std::move(target);
  r.path = std::move(path);
  r.rawQuery = std::move(rawQuery);
  return r;
}

// An empty path redirects to "/" even for CONNECT, with the query kept, while a CONNECT path that
// has dot segments goes to the handler unchanged.
TEST(DecideRoute, StarConnectAndCleaning) {
  using K = RouteDecision::Kind;
  struct Case { RequestInfo req; K kind; const char* location; } cases[] = {
      {request("GET", "*", "*"), K::badRequest, ""},
      {request("CONNECT", "127.0.0.1:8080", ""), K::redirect, "/"},
      {request("CONNECT", "127.0.0.1:8080", "", "q=1"), K::redirect, "/?q=1"},
      {request("CONNECT", "/a/../x", "/a/../x"), K::handler, ""},  // not cleaned
      {request("GET", "/a/../b", "/a/../b"), K::redirect, "/b"},
      {request("POST", "//x", "//x"), K::redirect, "/x"},
      {request("GET", "/a/./b?x=1", "/a/./b", "x=1"), K::redirect, "/a/b?x=1"},
      {request("GET", "http://127.0.0.1:8080", ""), K::redirect, "/"},
      {request("GET", "/a/", "/a/"), K::handler, ""},
      {request("GET", "/a", "/a"), K::handler, ""},
  };
  for (const auto& c : cases) {
    std::string room;
    RouteDecision d = decideRoute(c.req, room);
    EXPECT_EQ(d.kind, c.kind) << c.req.target;
    EXPECT_EQ(d.location, c.location) << c.req.target;
  }
}

TEST(DecideRoute, WorksOnTheEncodedPath) {
  // "/%2e%2e/x" decodes to "/../x"; the encoded form is already clean.
  RequestInfo r = request("GET", "/%2e%2e/x", "/../x");
  // Without this the decoded "/../x" would clean to "/x" and cause a redirect.
  r.rawPath = "/%2e%2e/x";
  std::string room;
  EXPECT_EQ(decideRoute(r, room).kind, RouteDecision::Kind::handler);
  // An escape is carried into the Location as it came, never encoded twice.
  RouteDecision d = decideRoute(request("GET", "//my%20file.html", "//my file.html"), room);
  EXPECT_EQ(d.kind, RouteDecision::Kind::redirect);
  // Encoding the percent sign again would give "/my%2520file.html".
  EXPECT_EQ(d.location, "/my%20file.html");
}

TEST(RedirectLocationValue, CleansPathKeepsQueryEncodesHighBytes) {
  EXPECT_EQ(redirectLocationValue("/b"), "/b");
  // Cleaning stops at the '?', so the "/../" inside the query survives.
  EXPECT_EQ(redirectLocationValue("/a/./b/?x=/../y"), "/a/b/?x=/../y");
  EXPECT_EQ(redirectLocationValue("/caf\xC3\xA9?q=\xFF"), "/caf%c3%a9?q=%ff");
  EXPECT_EQ(redirectLocationValue("/?x"), "/?x");
}

TEST(RedirectBody, EscapesTheLocation) {
  std::string body = redirectBody("/b", 301);
  EXPECT_EQ(body, "<a href=\"/b\">Moved Permanently</a>.\n\n");
  // 13 bytes of opening tag, 17 of text, 5 for "</a>." and 2 line feeds.
  EXPECT_EQ(body.size(), 37u);
  EXPECT_EQ(redirectBody("/x?a=1&b=<'\">", 301),
            "<a href=\"/x?a=1&amp;b=&lt;&#39;&#34;&gt;\">Moved Permanently</a>.\n\n");
}

}  // namespace sitebox::http
