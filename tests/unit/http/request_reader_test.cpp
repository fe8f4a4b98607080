// Request-head parsing: fed whole and split at every offset, every refusal's bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/header_map.h"
#include "http/request_reader.h"

namespace sitebox::http {
namespace {

using Status = RequestHeadParser::Status;

// "content-type" -> "Content-Type" when every byte is a token character;
// a name with any other byte as it is.
std::string canonicalFieldName(std::string_view name) {
  // The copy serves as an output buffer of the right size, since the canonical form changes only
  // letter case. When writeCanonicalName returns false, assign restores the name, so nothing it
  // may have written remains.
  std::string out(name);
  if (!writeCanonicalName(out.data(), name)) out.assign(name);
  return out;
}

// Every value of the fields named `name`, in order, found as HeaderMap's
// lookups find them.
std::vector<std::string_view> valuesOf(const HeaderMap& h, std::string_view name) {
  // The map hands out names in canonical form, so the wanted name is converted once and then
  // compared exactly. A name that is not a token stays as given. The result holds views, so use it
  // before the map changes.
  const std::string stored = canonicalFieldName(name);
  std::vector<std::string_view> out;
  h.forEach([&](std::string_view n, std::string_view v) {
    if (n == stored) out.push_back(v);
  });
  return out;
}

// The outcome of one run of the parser. The parser is kept beside its status because the tests
// read request(), failure() and bodyKind() from it afterwards.
struct Fed {
  Status status;
  std::size_t consumed = 0;
  RequestHeadParser parser;
  explicit Fed(bool afterPost) : status(Status::needMore), parser(afterPost) {}
};

// Feeds `input` in two pieces split at `split`; the stream then ends.
std::unique_ptr<Fed> feed(std::string_view input, std::size_t split, bool afterPost = false) {
  auto f = std::make_unique<Fed>(afterPost);
  std::size_t used = 0;
  // The parser sets used to the count for this call alone, hence the sum below. The second piece
  // starts at split, not at the consumed count, so a parser that answers needMore must have kept
  // the whole first piece.
  f->status = f->parser.feed(input.substr(0, split), used);
  f->consumed = used;
  if (f->status == Status::needMore) {
    f->status = f->parser.feed(input.substr(split), used);
    f->consumed += used;
  }
  // A head still unfinished when the stream ends becomes a definite result, so callers see done or
  // failed. "GET / HTTP/1.1\r\nHost: a\r\n" ends here as badRequest, and empty input as peerGone.
  if (f->status == Status::needMore) f->status = f->parser.end(false);
  return f;
}

TEST(RequestHeadParser, SameResultAtEverySplit) {
  const std::string req =
      "GET /a%20b/c?x=1;y=2 HTTP/1.1\r\nhost: example\r\nx-long:  a\r\n\t folded \r\ncontent-length: 3\r\n\r\nabcNEXT";
  // Both ends are included: split 0 gives an empty first piece, and split req.size() gives
  // everything in the first call. A split inside the last seven bytes finds the head complete at
  // once, and the second feed is never made.
  for (std::size_t split = 0; split <= req.size(); ++split) {
    auto f = feed(req, split);
    ASSERT_EQ(f->status, Status::done) << split;
    const RequestInfo& r = f->parser.request();
    // The head ends before "abcNEXT": three body bytes and four of whatever follows. None of the
    // seven may be consumed, even when they arrive in the same piece as the head.
    EXPECT_EQ(f->consumed, req.size() - 7) << split;
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/a b/c");
    // Only the path is percent-decoded. The query stays as received, and its semicolon is neither
    // a separator nor an error here.
    EXPECT_EQ(r.rawQuery, "x=1;y=2");
    EXPECT_EQ(r.header.get("Host"), "example");
    // The two leading spaces and the trailing one are trimmed, and the line break with its tab and
    // space folds into a single space.
    EXPECT_EQ(r.header.get("X-Long"), "a folded");
    EXPECT_EQ(r.contentLength, 3);
    EXPECT_EQ(f->parser.bodyKind(), BodyKind::length);
  }
}

// One rejected head and the exact failure it must give. The input is a std::string so that it can
// hold zero bytes, and an empty detail means the failure carries no further text.
struct Refusal {
  const char* name;
  std::string input;
  ReadFailureKind kind;
  std::string_view detail;
};

// The table also fixes which check comes first. "Host : x" reports the missing Host, not the
// invalid name, and the unclosed CONNECT bracket is refused without mention of its absent Host. A
// version of 1.10 is malformed, while 2.0 is well formed but unsupported.
TEST(RequestHeadParser, Refusals) {
  // The length 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds. The
  // client hello needs its explicit size of 11, because construction from the bare literal would
  // stop at its first zero byte.
  const Refusal cases[] = {
      {"no host on 1.1", "GET / HTTP/1.1\r\n\r\n", ReadFailureKind::badRequest, "missing required Host header"},
      {"host with space", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", ReadFailureKind::badRequest, "malformed Host header"},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", ReadFailureKind::badRequest, ""},
      {"space before colon", "GET / HTTP/1.1\r\nHost: a\r\nX-Test : 1\r\n\r\n", ReadFailureKind::badRequest, "invalid header name"},
      {"only host has a space", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", ReadFailureKind::badRequest, "missing required Host header"},
      {"gzip coding", "GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", ReadFailureKind::unsupportedTransferEncoding, ""},
      {"two codings", "GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", ReadFailureKind::unsupportedTransferEncoding, ""},
      {"http/2.0", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", ReadFailureKind::versionNotSupported, "unsupported protocol version"},
      {"http/0.9", "GET / HTTP/0.9\r\nHost: a\r\n\r\n", ReadFailureKind::versionNotSupported, "unsupported protocol version"},
      {"http/3.0", "GET / HTTP/3.0\r\nHost: a\r\n\r\n", ReadFailureKind::versionNotSupported, "unsupported protocol version"},
      {"bad version text", "GET / HTTP/1.10\r\nHost: a\r\n\r\n", ReadFailureKind::badRequest, ""},
      {"relative target", "GET foo HTTP/1.1\r\nHost: a\r\n\r\n", ReadFailureKind::badRequest, ""},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", ReadFailureKind::badRequest, ""},
      {"bad escape in authority", "GET http://h%zz/p HTTP/1.1\r\nHost: a\r\n\r\n", ReadFailureKind::badRequest, ""},
      {"port not digits", "GET http://h:8x/p HTTP/1.1\r\nHost: a\r\n\r\n", ReadFailureKind::badRequest, ""},
      {"unclosed bracket", "CONNECT [::1:443 HTTP/1.1\r\n\r\n", ReadFailureKind::badRequest, ""},
      {"bad byte in userinfo", "GET http://a\"b@h/ HTTP/1.1\r\nHost: a\r\n\r\n", ReadFailureKind::badRequest, ""},
      {"no version", "GET /\r\n\r\n", ReadFailureKind::badRequest, ""},
      {"method not a token", "G(T / HTTP/1.1\r\nHost: a\r\n\r\n", ReadFailureKind::badRequest, ""},
      {"control byte in value", "GET / HTTP/1.1\r\nHost: a\r\nX: a\x01\r\n\r\n", ReadFailureKind::badRequest, ""},
      {"line without colon", "GET / HTTP/1.1\r\nHost: a\r\nnocolon\r\n\r\n", ReadFailureKind::badRequest, ""},
      {"first field folded", "GET / HTTP/1.1\r\n Host: a\r\n\r\n", ReadFailureKind::badRequest, ""},
      {"lengths differ", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", ReadFailureKind::badRequest, ""},
      {"length not digits", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", ReadFailureKind::badRequest, ""},
      {"length too big", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 9223372036854775808\r\n\r\n", ReadFailureKind::badRequest, ""},
      {"ends inside head", "GET / HTTP/1.1\r\nHost: a\r\n", ReadFailureKind::badRequest, ""},
      {"tls client hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), ReadFailureKind::badRequest, ""},
      {"nothing", "", ReadFailureKind::peerGone, ""},
  };
  for (const Refusal& c : cases) {
    // Each input arrives whole in the second call, cut in the middle, and whole in the first call.
    // For the empty input all three splits are 0, so only end() can produce its failure.
    for (std::size_t split : {std::size_t{0}, c.input.size() / 2, c.input.size()}) {
      auto f = feed(c.input, split);
      ASSERT_EQ(f->status, Status::failed) << c.name;
      EXPECT_EQ(f->parser.failure().kind, c.kind) << c.name;
      EXPECT_EQ(f->parser.failure().detail, c.detail) << c.name;
    }
  }
}

TEST(RequestHeadParser, Accepted) {
  // An empty rawPath means that the decoded path is enough to rebuild the target; "/a%2Fb" needs
  // one, because its decoded slash would otherwise read as a separator.
  struct Case {
    const char* input;
    const char* path;
    const char* rawPath;
    int minor;
    bool closeRequested;
  } cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", "/", "", 0, true},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "/", "", 0, false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n", "/", "", 0, true},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", "/", "", 0, true},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\nConnection: Close \r\n\r\n", "/", "", 1, true},
      {"GET / HTTP/1.2\r\nHost: a\r\n\r\n", "/", "", 2, false},
      {"GET /a%2Fb HTTP/1.1\r\nHost: a\r\nConnection: x, close\r\n\r\n", "/a/b", "/a%2Fb", 1, true},
      {"GET //x HTTP/1.1\r\nHost: a\r\n\r\n", "//x", "", 1, false},
      {"GET http://h:80/p?q HTTP/1.1\r\nHost: a\r\n\r\n", "/p", "", 1, false},
      {"GET HTTP://h HTTP/1.1\r\nHost: a\r\n\r\n", "", "", 1, false},
      {"GET http://u:p%41@[::1%25lo]:8/p HTTP/1.1\r\nHost: a\r\n\r\n", "/p", "", 1, false},
      {"CONNECT 127.0.0.1:8080 HTTP/1.1\r\n\r\n", "", "", 1, false},
      {"GET /%2e%2e/x#f HTTP/1.1\r\nHost: a\r\n\r\n", "/../x#f", "", 1, false},
  };
  for (const Case& c : cases) {
    auto f = feed(c.input, 0);
    ASSERT_EQ(f->status, Status::done) << c.input;
    const RequestInfo& r = f->parser.request();
    EXPECT_EQ(r.path, c.path) << c.input;
    EXPECT_EQ(r.rawPath, c.rawPath) << c.input;
    EXPECT_EQ(r.protoMinor, c.minor) << c.input;
    EXPECT_EQ(r.closeRequested, c.closeRequested) << c.input;
  }
}

TEST(RequestHeadParser, BodyFramingAndAmbiguity) {
  // When both framings are present, chunked wins and the length reads as -1. The connection must
  // close after the reply, because another reader of the same bytes could place the end of the
  // body elsewhere.
  auto chunked = feed("POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: Chunked\r\nContent-Length: 5\r\n\r\n", 10);
  ASSERT_EQ(chunked->status, Status::done);
  EXPECT_EQ(chunked->parser.bodyKind(), BodyKind::chunked);
  EXPECT_EQ(chunked->parser.request().contentLength, -1);
  EXPECT_TRUE(chunked->parser.request().closeRequested);

  // On 1.0 Transfer-Encoding does not count, so gzip, refused on 1.1, is passed over here and
  // Content-Length frames the body. A 1.0 request without keep-alive asks for closing in any case.
  auto old = feed("POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\n", 5);
  ASSERT_EQ(old->status, Status::done);
  EXPECT_EQ(old->parser.bodyKind(), BodyKind::length);
  EXPECT_TRUE(old->parser.request().closeRequested);

  // Repeated lengths are accepted when they agree after trimming: "7" and " 7 " are one length,
  // and the connection may stay open. Differing ones are refused, as in Refusals.
  auto same = feed("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 7\r\nContent-Length:  7 \r\n\r\n", 3);
  ASSERT_EQ(same->status, Status::done);
  EXPECT_EQ(same->parser.request().contentLength, 7);
  EXPECT_FALSE(same->parser.request().closeRequested);

  // Digits below 2^63, however many zeros lead them.
  auto zeros = feed("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 00000000000000000000007\r\n\r\n", 3);
  ASSERT_EQ(zeros->status, Status::done);
  EXPECT_EQ(zeros->parser.request().contentLength, 7);

  // This request line is let through although other 2.0 requests are refused, and it needs no
  // Host. The head ends at the first blank line, with "SM" still to come, so the caller has to ask
  // isHttp2Preface() before treating it as a request.
  auto preface = feed("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 4);
  ASSERT_EQ(preface->status, Status::done);
  EXPECT_TRUE(preface->parser.isHttp2Preface());
  EXPECT_EQ(preface->parser.request().contentLength, -1);
  EXPECT_TRUE(preface->parser.request().closeRequested);
}

TEST(RequestHeadParser, SkipsCrLfAfterPostOnly) {
  // Split 1 falls between the CR and the LF, so the skipping has to carry over from one call to
  // the next. Without the flag, the same empty line is taken as a bad request line.
  const std::string next = "\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n";
  EXPECT_EQ(feed(next, 1, true)->status, Status::done);
  EXPECT_EQ(feed(next, 1, false)->status, Status::failed);
}

TEST(RequestHeadParser, BudgetTurnsAnyFailureIntoTooLarge) {
  RequestHeadParser p;
  std::size_t used = 0;
  std::string big = "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(kHeadBudget, 'a');
  // Cuts the input to exactly the budget, in the middle of the X value. The line is merely
  // unfinished, so without the flag passed below the parser would ask for more.
  big.resize(kHeadBudget);
  EXPECT_EQ(p.feed(big, used, true), Status::failed);
  EXPECT_EQ(p.failure().kind, ReadFailureKind::headerTooLarge);

  RequestHeadParser q;  // a malformed line seen only when the budget is gone
  // The same line without a colon gives badRequest in Refusals; with the last argument true, the
  // size is blamed instead.
  EXPECT_EQ(q.feed("GET / HTTP/1.1\r\nnocolon\r\n", used, true), Status::failed);
  EXPECT_EQ(q.failure().kind, ReadFailureKind::headerTooLarge);
}

TEST(RequestHeadParser, ManyTinyFieldsAreAllKeptAndStayCompact) {
  std::string head = "GET / HTTP/1.1\r\nHost: a\r\n";
  std::size_t tiny = 0;
  // The head starts at 25 bytes and each line adds 3, so the loop stops at exactly 1,000,000 with
  // tiny at 333,325. The lines end in a bare LF, which the parser accepts. The feed below passes
  // no budget flag, so this size is allowed.
  for (; head.size() < 1'000'000; ++tiny) head += "a:\n";
  head += "\r\n";
  RequestHeadParser p;
  std::size_t used = 0;
  ASSERT_EQ(p.feed(head, used), Status::done);
  EXPECT_EQ(valuesOf(p.request().header, "a").size(), tiny);
  // A parsed head costs little more than its own bytes.
  EXPECT_LE(p.request().header.bytesHeld(), 2 * head.size());
}

// A detail is added to both the status line and the body, while the 501 has a body text of its
// own. There is no Content-Length, so closing the connection marks the end of the body. A peer
// that has gone gets no bytes.
TEST(CannedReply, ExactBytes) {
  const std::string e = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(cannedReply({ReadFailureKind::headerTooLarge, {}}),
            "HTTP/1.1 431 Request Header Fields Too Large" + e + "431 Request Header Fields Too Large");
  EXPECT_EQ(cannedReply({ReadFailureKind::badRequest, {}}), "HTTP/1.1 400 Bad Request" + e + "400 Bad Request");
  EXPECT_EQ(cannedReply({ReadFailureKind::unsupportedTransferEncoding, {}}),
            "HTTP/1.1 501 Not Implemented" + e + "Unsupported transfer encoding");
  EXPECT_EQ(cannedReply({ReadFailureKind::versionNotSupported, "unsupported protocol version"}),
            "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" + e +
                "505 HTTP Version Not Supported: unsupported protocol version");
  EXPECT_EQ(cannedReply({ReadFailureKind::badRequest, "malformed Host header"}),
            "HTTP/1.1 400 Bad Request: malformed Host header" + e + "400 Bad Request: malformed Host header");
  EXPECT_EQ(cannedReply({ReadFailureKind::peerGone, {}}), "");
}

// A name written in the code must be a token in canonical case: FieldName
// refuses, when compiled, any literal that is not, by this test.
static_assert(isCanonicalToken("Content-Type") && isCanonicalToken("X-Content-Type-Options") && isCanonicalToken("Te"));
// Canonical case has a capital at the start and after each hyphen, and small letters elsewhere.
// "ETag" therefore fails for its second capital and "-a" for its small letter.
static_assert(!isCanonicalToken("content-type") && !isCanonicalToken("ETag") && !isCanonicalToken("-a"));
static_assert(isCanonicalToken("-A--B"));
// The view is given its length of 2 so that the zero byte is part of the name. Built from the
// literal alone it would be just "A", which is a valid name.
static_assert(!isCanonicalToken("Bad Name") && !isCanonicalToken("") && !isCanonicalToken(std::string_view("A\0", 2)));
static_assert(FieldName("Last-Modified").text() == "Last-Modified");

// The fields of a request head with these field lines.
HeaderMap parsedFields(const std::string& lines) {
  // The request is 1.0 so that the lines need no Host, which would otherwise turn up among the
  // fields under test.
  RequestHeadParser p;
  std::size_t used = 0;
  const std::string head = "GET / HTTP/1.0\r\n" + lines + "\r\n";
  // EXPECT is used because ASSERT returns without a value, which a function returning a map cannot
  // do.
  EXPECT_EQ(p.feed(head, used), Status::done) << lines;
  return std::move(p.request().header);
}

TEST(HeaderMap, CanonicalNamesAndOperations) {
  EXPECT_EQ(canonicalFieldName("content-type"), "Content-Type");
  EXPECT_EQ(canonicalFieldName("X-FOO-bar"), "X-Foo-Bar");
  EXPECT_EQ(canonicalFieldName("x test"), "x test");
  EXPECT_EQ(canonicalFieldName("-a--b"), "-A--B");
  // Names from a request, in any case, are found in any case.
  HeaderMap h = parsedFields("accept: a\r\nACCEPT: b\r\nx-y: 0\r\n");
  // Both spellings are stored under one name, and their values keep the order of arrival.
  EXPECT_EQ(valuesOf(h, "Accept"), (std::vector<std::string_view>{"a", "b"}));
  h.set("X-Y", "1");
  EXPECT_EQ(h.get("x-y"), "1");
  // The value may point into the very field being replaced, so set must not lose the old bytes
  // before it has taken them.
  h.set("X-Y", h.get("x-y"));  // a view into the map itself
  EXPECT_EQ(h.get("X-Y"), "1");
  h.del("accept");
  EXPECT_FALSE(h.has("Accept"));
  EXPECT_TRUE(h.has("x-Y"));
  // CR and LF each become one space, which gives two here, so a value cannot start a new line in
  // the reply.
  h.set("Bad", "a\r\nb");
  EXPECT_EQ(h.get("Bad"), "a  b");
}

TEST(HeaderMap, LookupsMatchWholeNamesOnly) {
  // Names that are prefixes of one another, a value that looks like a name,
  // an empty value, and a name longer than any usual name.
  const std::string longName = "x-" + std::string(60, 'a');
  // The long name has 62 characters. "Accept" has "Acc" before it as a shorter name and
  // "Accept-Encoding" as a longer one, so comparing only a common prefix would mix them up.
  HeaderMap h = parsedFields("Accept-Encoding: gzip\r\nAcc: Accept\r\nAccept:\r\n" + longName +
                             ": long\r\naccept: second\r\n");
  EXPECT_EQ(valuesOf(h, "ACCEPT"), (std::vector<std::string_view>{"", "second"}));
  EXPECT_TRUE(h.has("accept"));
  EXPECT_EQ(h.get("Acc"), "Accept");
  EXPECT_EQ(h.get("x test"), "");
  EXPECT_EQ(h.get(canonicalFieldName(longName)), "long");
  EXPECT_EQ(h.get(longName), "long");
  EXPECT_FALSE(h.has("Accept-Encodin"));
  EXPECT_EQ(h.lookup("accept"), std::optional<std::string_view>(""));  // there, and empty
  EXPECT_EQ(h.lookup("Accept-Encodin"), std::nullopt);
  EXPECT_EQ(h.lookup("x-" + std::string(60, 'A')), std::optional<std::string_view>("long"));
  // Removal takes both Accept fields, the empty one too, and leaves the others in their order.
  h.del("Accept");
  std::string left;
  h.forEach([&](std::string_view n, std::string_view v) { left.append(n).append("=").append(v).append(";"); });
  EXPECT_EQ(left, "Accept-Encoding=gzip;Acc=Accept;" + canonicalFieldName(longName) + "=long;");
}

TEST(HeaderMap, AbsentNamesAcrossChanges) {
  // Lookups that can end early must still find every spelling of a present
  // name, tell apart names of the same length and first letter, and follow
  // removals and additions.
  HeaderMap h;
  EXPECT_FALSE(h.has("Date"));
  h.add("Date", "x");
  for (const char* name : {"Date", "DATE", "dATE"}) EXPECT_EQ(h.get(name), "x") << name;
  // "Dame" differs from "Date" in one inner letter, and "Dates" in length only, so neither length
  // nor first letter can settle a match.
  EXPECT_FALSE(h.has("Dame"));
  EXPECT_FALSE(h.has("Dates"));
  h.del("date");
  EXPECT_FALSE(h.has("date"));
  // The new name shares its length and first letter with the removed one, so any quick test passes
  // for both and the full comparison must decide.
  h.set("Dame", "y");
  EXPECT_EQ(h.get("dame"), "y");
  EXPECT_FALSE(h.has("Date"));
  EXPECT_FALSE(h.has("@x"));  // a name that is not a token is never there
}

TEST(RequestInfo, EscapedPathAndRawPath) {
  struct Case {
    const char* received;
    const char* decoded;
    const char* raw;
    const char* escaped;
  } cases[] = {
      {"/a/b", "/a/b", "", "/a/b"},
      {"/a%2Fb", "/a/b", "/a%2Fb", "/a%2Fb"},
      {"/a%20b", "/a b", "", "/a%20b"},
      {"/a b", "/a b", "", "/a%20b"},  // a space is not a valid raw form
      {"/%7e", "/~", "/%7e", "/%7e"},
      {"/(x)!", "/(x)!", "/(x)!", "/(x)!"},
      {"/caf%C3%A9", "/caf\xc3\xa9", "", "/caf%C3%A9"},
      {"/caf%c3%a9", "/caf\xc3\xa9", "/caf%c3%a9", "/caf%c3%a9"},
      {"/$&+,:;=@", "/$&+,:;=@", "", "/$&+,:;=@"},
  };
  for (const Case& c : cases) {
    RequestInfo r;
    r.path = c.decoded;
    // The received form is kept only when escaping the decoded path would not give it back. "/a b"
    // escapes to "/a%20b", so that needs no raw path; "/~" would not give "/%7e", so that does.
    // Hex case counts too: "%c3" is kept and "%C3" is not.
    r.rawPath = rawPathFor(c.received, c.decoded);
    EXPECT_EQ(r.rawPath, c.raw) << c.received;
    EXPECT_EQ(r.escapedPath(), c.escaped) << c.received;
  }
  RequestInfo star;
  star.path = "*";
  // The target of a server-wide OPTIONS request is not a path, so its star must come out
  // unescaped.
  EXPECT_EQ(star.escapedPath(), "*");
}

}  // namespace
}  // namespace sitebox::http
