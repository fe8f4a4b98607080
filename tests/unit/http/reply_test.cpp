// Reply framing: what a handler decides, as it goes on the wire, through a
// whole connection over memory.
#include "http/reply.h"

#include <gtest/gtest.h>

#include <string>

#include "http/request_info.h"
#include "http/request_reader.h"
#include "http/response_head.h"
#include "memory_transport.h"

namespace sitebox::http {
namespace {

using testing::FunctionHandler;
using testing::masked;
using testing::MemoryTransport;

using Decide = std::function<void(const RequestInfo&, Reply&)>;

struct Exchange {
  std::string wire;
  bool kept;  // the connection waited for a next request
  bool lingered;  // closed by reading what the peer still sent
};

// One request (and what follows it) on a connection whose peer stays.
Exchange run(const std::string& bytes, const Decide& decide) {
  MemoryTransport t;
  t.incoming = {bytes};
  t.peerStays = true;
  FunctionHandler handler(decide);
  testing::serve(t, handler);
  return {masked(t.out), t.waitedForRequest, t.ended == End::linger};
}

Decide writes(std::string type, std::string body) {
  return [type, body](const RequestInfo&, Reply& s) {
    if (!type.empty()) s.header().set("Content-Type", type);
    s.append(body);
  };
}

const std::string kGet11 = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";

TEST(Reply, FramingDecisions) {
  struct Case {
    const char* name;
    std::string request;
    Decide decide;
    std::string wire;
    bool kept;
  } cases[] = {
      {"small body gets a length", kGet11, writes("text/plain", "404 page not found\n"),
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 19\r\n\r\n404 page not found\n", true},
      {"2048 bytes still fit", kGet11, writes("", std::string(2048, 'x')),
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 2048\r\n\r\n" + std::string(2048, 'x'), true},
      {"2049 bytes are chunked on 1.1", kGet11, writes("", std::string(2049, 'x')),
       "HTTP/1.1 200 OK\r\nDate: D\r\nTransfer-Encoding: chunked\r\n\r\n801\r\n" + std::string(2049, 'x') + "\r\n0\r\n\r\n",
       true},
      {"writes that pass the buffer: a block of 2048, then the rest", kGet11,
       [](const RequestInfo&, Reply& s) {
         s.append(std::string(100, 'a'));
         s.append(std::string(3000, 'b'));
         s.append("c");
       },
       "HTTP/1.1 200 OK\r\nDate: D\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(100, 'a') +
           std::string(1948, 'b') + "\r\n41d\r\n" + std::string(1052, 'b') + "c\r\n0\r\n\r\n",
       true},
      {"a string given away, within the buffer, is an append", kGet11,
       [](const RequestInfo&, Reply& s) { EXPECT_EQ(s.appendOwned("page").count, 4); },
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 4\r\n\r\npage", true},
      {"a string given away, past the buffer, is one block as an append's", kGet11,
       [](const RequestInfo&, Reply& s) {
         EXPECT_EQ(s.appendOwned(std::string(3000, 'p')).count, 3000);
         EXPECT_EQ(s.append("more").count, 4);
       },
       "HTTP/1.1 200 OK\r\nDate: D\r\nTransfer-Encoding: chunked\r\n\r\nbb8\r\n" + std::string(3000, 'p') +
           "\r\n4\r\nmore\r\n0\r\n\r\n",
       true},
      {"2049 bytes end with the connection on 1.0", "GET / HTTP/1.0\r\n\r\n", writes("", std::string(2049, 'x')),
       "HTTP/1.0 200 OK\r\nDate: D\r\n\r\n" + std::string(2049, 'x'), false},
      {"1.0 keep-alive with a length", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", writes("", "hi"),
       "HTTP/1.0 200 OK\r\nDate: D\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nhi", true},
      {"1.0 without keep-alive", "GET / HTTP/1.0\r\n\r\n", writes("", "hi"),
       "HTTP/1.0 200 OK\r\nDate: D\r\nContent-Length: 2\r\n\r\nhi", false},
      {"1.0 keep-alive and close in one value: close wins", "GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n",
       writes("", "hi"), "HTTP/1.0 200 OK\r\nDate: D\r\nContent-Length: 2\r\n\r\nhi", false},
      {"1.0 keep-alive and close on two lines: close wins",
       "GET / HTTP/1.0\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", writes("", "hi"),
       "HTTP/1.0 200 OK\r\nDate: D\r\nContent-Length: 2\r\n\r\nhi", false},
      {"close requested", "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", writes("", "hi"),
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi", false},
      {"HEAD with nothing written", "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n", writes("", ""),
       "HTTP/1.1 200 OK\r\nDate: D\r\n\r\n", true},
      {"HEAD drops ten bytes", "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n", writes("", "0123456789"),
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 10\r\n\r\n", true},
      {"304 loses its body fields", kGet11,
       [](const RequestInfo&, Reply& s) {
         s.header().set("Content-Type", "text/plain");
         s.header().set("Content-Length", "5");
         s.header().set("Etag", "\"x\"");
         s.writeStatus(304);
         EXPECT_EQ(s.append("hello").error, HttpError::bodyNotAllowed);
       },
       "HTTP/1.1 304 Not Modified\r\nEtag: \"x\"\r\nDate: D\r\n\r\n", true},
      {"fields sorted and trimmed, line ends made spaces; later changes ignored", kGet11,
       [](const RequestInfo&, Reply& s) {
         s.header().add("X-B", " two\r\nlines ");
         s.header().add("X-A", "1");
         s.header().add("X-A", "2");
         s.writeStatus(200);
         s.writeStatus(404);
         EXPECT_EQ(s.header().get("X-A"), "1");  // the handler still sees what it set
         s.header().set("X-Late", "no");
       },
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nX-A: 2\r\nX-B: two  lines\r\nDate: D\r\nContent-Length: 0\r\n\r\n", true},
      {"short body against its length closes", kGet11,
       [](const RequestInfo&, Reply& s) {
         s.header().set("Content-Length", "5");
         s.append("abc");
         EXPECT_EQ(s.append("def").error, HttpError::contentLengthExceeded);
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nDate: D\r\n\r\nabc", false},
      {"OPTIONS * is answered by the service", "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n",
       [](const RequestInfo&, Reply&) { ADD_FAILURE() << "the handler is not asked"; },
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: D\r\n\r\n", true},
      {"a handler's own close, in any case, closes", kGet11,
       [](const RequestInfo&, Reply& s) {
         s.header().set("Connection", "Close");
         s.append("k");
       },
       "HTTP/1.1 200 OK\r\nConnection: Close\r\nDate: D\r\nContent-Length: 1\r\n\r\nk", false},
      {"an unmet expectation", "GET / HTTP/1.1\r\nHost: a\r\nExpect: something\r\n\r\n",
       [](const RequestInfo&, Reply&) { ADD_FAILURE() << "the handler is not asked"; },
       "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: D\r\nContent-Length: 0\r\n\r\n", false},
      {"both framings answered, then closed",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", writes("", "ok"),
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", false},
  };
  for (auto& c : cases) {
    const Exchange e = run(c.request, c.decide);
    EXPECT_EQ(e.wire, c.wire) << c.name;
    EXPECT_EQ(e.kept, c.kept) << c.name;
  }
}

TEST(ResponseHead, ManyFieldsComeOutSortedEqualNamesInOrder) {
  // More fields than the few sorted in place: forty in reverse order, one
  // name twice.
  std::string lines;
  for (int i = 39; i >= 0; --i) lines += "X-F" + std::to_string(10 + i) + ": " + std::to_string(i) + "\r\n";
  lines += "X-F10: again\r\n";
  RequestHeadParser p;
  std::size_t used = 0;
  ASSERT_EQ(p.feed("GET / HTTP/1.0\r\n" + lines + "\r\n", used), RequestHeadParser::Status::done);
  std::string head;
  serializeHead(head, true, 200, p.request().header, {});
  std::string want = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 40; ++i) want += "X-F" + std::to_string(10 + i) + ": " + std::to_string(i) + "\r\n";
  want.insert(want.find("X-F11"), "X-F10: again\r\n");
  EXPECT_EQ(head, want + "\r\n");
}

TEST(Reply, RequestBodyDrain) {
  const std::string post = "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: ";
  // A small unread body is drained and the connection stays.
  Exchange small = run(post + "5\r\n\r\nhello", writes("", "k"));
  EXPECT_TRUE(small.kept);
  EXPECT_EQ(small.wire, "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 1\r\n\r\nk");
  // At the bound: too big, "Connection: close", and what follows is read before the close.
  Exchange big = run(post + "262144\r\n\r\n", writes("", "k"));
  EXPECT_FALSE(big.kept);
  EXPECT_TRUE(big.lingered);
  EXPECT_EQ(big.wire, "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 1\r\nConnection: close\r\n\r\nk");
  // Just below the bound, all of it here: drained.
  EXPECT_TRUE(run(post + "262143\r\n\r\n" + std::string(262143, 'b'), writes("", "k")).kept);
  // A peer that stops inside the body: the connection is not reused.
  EXPECT_FALSE(run(post + "10\r\n\r\nabc", writes("", "k")).kept);
  // The bound counts the chunked coding's framing too: a body that is all
  // extension, or all trailer, is as big as one that is all data.
  const std::string chunked = "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::string& endless : {"1;" + std::string(300'000, 'x'), "0\r\nX: " + std::string(300'000, 'y')}) {
    const Exchange e = run(chunked + endless, writes("", "k"));
    EXPECT_FALSE(e.kept);
    EXPECT_TRUE(e.lingered);
    EXPECT_EQ(e.wire, "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 1\r\nConnection: close\r\n\r\nk");
  }
}

TEST(Reply, ChunkedRequestBodies) {
  // Decoded and drained when well formed; a malformed coding ends the
  // connection after the reply, and what follows it is never read as a
  // request. A CR in a size line must be followed by LF: a bare one would
  // let a second request hide in the body.
  const std::string head = "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string next = "GET /next HTTP/1.1\r\nHost: a\r\n\r\n";
  struct Case {
    std::string body;
    bool wellFormed;
  } cases[] = {
      {"3;x=1\r\nabc\r\n0\r\nT: v\r\n\r\n", true},
      {"3\nabc\n0\n\n", true},
      {"zz\r\n", false},
      {"5\rhello\r\n0\r\n\r\n", false},
      {"5\r\r;ABCD\r\nhello\r\n0\r\n\r\n", false},
      {"5;ext\rX\nhello\r\n0\r\n\r\n", false},
      {"0\r\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    int served = 0;
    const Exchange e = run(head + c.body + next, [&](const RequestInfo& r, Reply& s) {
      ++served;
      s.append(r.target);
    });
    EXPECT_EQ(served, c.wellFormed ? 2 : 1) << c.body;
    EXPECT_EQ(e.kept, c.wellFormed) << c.body;
    EXPECT_EQ(e.wire.find("/next") != std::string::npos, c.wellFormed) << c.body;
  }
}

class FileBodies : public ::testing::Test {
 protected:
  // A handler that sends [offset, offset+count) of the file, with or without a length.
  Decide sends(std::int64_t offset, std::int64_t count, bool withLength = true) {
    return [=, this](const RequestInfo&, Reply& s) {
      if (withLength) s.header().set("Content-Length", std::to_string(count));
      EXPECT_EQ(s.bodyFromFile(file_.open(), offset, count).count, count);
    };
  }
  platform::File open() const { return file_.open(); }

  testing::ScratchFile file_;
  const std::string& content_ = file_.content();
};

TEST_F(FileBodies, SmallAndLargeRangesKeepTheirBytes) {
  // Each range goes by the file send, after the head: the bytes are the
  // same at every size.
  for (std::int64_t count : {1, 1024, 2048, 2049, 65536}) {
    const Exchange e = run(kGet11, sends(500, count));
    EXPECT_EQ(e.wire, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(count) + "\r\nDate: D\r\n\r\n" +
                          content_.substr(500, static_cast<std::size_t>(count)))
        << count;
    EXPECT_TRUE(e.kept) << count;
  }
  // Without a declared length each range is one chunk.
  EXPECT_EQ(run(kGet11, sends(0, 3, false)).wire,
            "HTTP/1.1 200 OK\r\nDate: D\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n" + content_.substr(0, 3) +
                "\r\n0\r\n\r\n");
}

TEST_F(FileBodies, AFileShorterThanItsRangeCutsTheBodyAndTheConnection) {
  for (std::int64_t count : {10, 5000}) {
    const Exchange e = run(kGet11, sends(static_cast<std::int64_t>(content_.size()) - 4, count));
    EXPECT_TRUE(e.wire.ends_with("\r\n\r\n" + content_.substr(content_.size() - 4))) << count;
    EXPECT_FALSE(e.kept) << count;
  }
}

TEST_F(FileBodies, ABodyIsGivenOnce) {
  const Exchange e = run(kGet11, [&](const RequestInfo&, Reply& s) {
    s.header().set("Content-Length", "5");
    EXPECT_EQ(s.bodyFromFile(open(), 0, 5).count, 5);
    EXPECT_EQ(s.append("x").error, HttpError::bodyAlreadySet);
    EXPECT_EQ(s.bodyFromFile(open(), 0, 5).error, HttpError::bodyAlreadySet);
  });
  EXPECT_EQ(e.wire, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nDate: D\r\n\r\n" + content_.substr(0, 5));
}

}  // namespace
}  // namespace sitebox::http
