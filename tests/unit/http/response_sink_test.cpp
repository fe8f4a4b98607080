// Reply framing over an in-memory transport, and over one that fails.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <algorithm>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "http/request_body.h"
#include "http/request_info.h"
#include "http/request_reader.h"
#include "http/response_sink.h"
#include "http/transport.h"

namespace sitebox::http {
namespace {

// Collects what the sink sends in one string, with two controls: failAt breaks one waiting write,
// and nowTakes limits what goes out at once. Both are off by default, and then every byte passes
// through write().
class MemoryTransport final : public Transport {
 public:
  std::string out;
  // Counts calls of write() only, so failAt numbers those and not the attempts made through
  // writeNow().
  int writes = 0;
  int failAt = -1;  // the write (0-based) that fails
  asio::awaitable<std::error_code> write(std::span<const std::string_view> parts, bool) override {
    // The count is compared before it goes up, so 0 fails the first write and -1 fails none. The
    // failing write stores nothing, and later ones succeed again, so a lasting error can come only
    // from the sink's own memory.
    if (writes++ == failAt) co_return std::make_error_code(std::errc::broken_pipe);
    for (auto p : parts) out.append(p);
    co_return std::error_code{};
  }
  asio::awaitable<SendResult> sendFile(platform::File&, std::int64_t, std::int64_t) override {
    co_return SendResult{};
  }
  // When set, a write first goes this many bytes at once (as a full socket
  // would take them), the rest through write().
  std::optional<std::size_t> nowTakes;
  // Returns true only when every byte has gone. Otherwise sent tells the caller how many went,
  // counted across all parts, and the caller must pass just the rest to write().
  bool writeNow(std::span<const std::string_view> parts, bool, std::size_t& sent, std::error_code&) override {
    sent = 0;
    if (!nowTakes) return false;
    std::size_t total = 0;
    for (auto p : parts) {
      // The allowance is shared by the parts of one call and starts afresh with the next call.
      // With 17 allowed and parts of 10 and 20 bytes, k is 10 and then 7, so sent is 17 of 30 and
      // the result is false.
      const std::size_t k = std::min(p.size(), *nowTakes - sent);
      out.append(p.substr(0, k));
      sent += k;
      total += p.size();
    }
    return sent == total;
  }
};

// A connection whose bytes have all arrived already. Asking for more reports the end of the
// stream, so a body that declares more than data holds looks like a peer that stopped sending.
class MemorySource final : public ByteSource {
 public:
  std::string data;
  std::size_t pos = 0;
  std::string_view buffered() override { return std::string_view(data).substr(pos); }
  // Only the position moves, and n must not exceed what buffered() returned; a position past the
  // end would make the next substr throw.
  void consume(std::size_t n) override { pos += n; }
  asio::awaitable<std::error_code> fill(bool& eof) override {
    eof = true;
    co_return std::error_code{};
  }
};

// What a peer would see on the wire, with the date masked, and what the sink then says about
// keeping or closing the connection.
struct Exchange {
  std::string wire;
  bool reusable;
  bool graceful;
};

// Parses `head`, runs `handler` on a sink over memory, completes the reply.
Exchange run(const std::string& head, const std::function<asio::awaitable<void>(ResponseSink&)>& handler,
             std::string bodyBytes = "", int failAt = -1, std::optional<std::size_t> nowTakes = std::nullopt) {
  RequestHeadParser parser;
  std::size_t used = 0;
  EXPECT_EQ(parser.feed(head, used), RequestHeadParser::Status::done) << head;
  MemorySource src;
  // The parser stops at the end of the head, so anything behind it in the same string belongs to
  // the body and comes before bodyBytes.
  src.data = head.substr(used) + bodyBytes;
  MemoryTransport t;
  t.failAt = failAt;
  t.nowTakes = nowTakes;
  RequestBody body(parser.bodyKind(), parser.request().contentLength, &src);
  ResponseSink sink(parser.request(), t, body);
  // This has to happen before the handler runs, because a large write sends the head at once, and
  // the head must already say "Connection: close".
  if (parser.closeAfterReply()) sink.forceClose();
  asio::io_context ctx;
  // The coroutine uses the locals of this function by reference. That holds because ctx.run()
  // below returns only when no work is left, before any of them is destroyed.
  asio::co_spawn(ctx, [&]() -> asio::awaitable<void> {
    co_await handler(sink);
    // As the connection completes a reply.
    if (!sink.completeNow()) co_await sink.complete();
  }, asio::detached);
  ctx.run();
  // The date changes from run to run, so its value, up to the CR, is replaced by D to allow exact
  // comparison.
  return {std::regex_replace(t.out, std::regex("Date: [^\r]*"), "Date: D"), sink.reusable(), sink.closeGracefully()};
}

auto writes(std::string ct, std::string body) {
  // The strings are captured by value because the handler is called after writes() has returned.
  // The coroutine reads them from the lambda object, which must therefore live until the coroutine
  // ends; run() holds it by reference throughout.
  return [ct, body](ResponseSink& s) -> asio::awaitable<void> {
    if (!ct.empty()) s.header().set("Content-Type", ct);
    co_await s.write(body);
  };
}

const std::string kGet11 = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";

// Up to 2048 body bytes are held back, so the length is known when the head goes out. One byte
// more sends the head early: 1.1 then uses chunks, where 801 is hexadecimal for 2049, and 1.0 ends
// the body by closing.
TEST(ResponseSink, FramingDecisions) {
  struct Case {
    const char* name;
    std::string request;
    std::function<asio::awaitable<void>(ResponseSink&)> handler;
    std::string wire;
    bool reusable;
  } cases[] = {
      {"small body gets a length", kGet11, writes("text/plain", "404 page not found\n"),
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nDate: D\r\nContent-Length: 19\r\n\r\n404 page not found\n", true},
      {"2048 bytes still fit", kGet11, writes("", std::string(2048, 'x')),
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 2048\r\n\r\n" + std::string(2048, 'x'), true},
      {"2049 bytes are chunked on 1.1", kGet11, writes("", std::string(2049, 'x')),
       "HTTP/1.1 200 OK\r\nDate: D\r\nTransfer-Encoding: chunked\r\n\r\n801\r\n" + std::string(2049, 'x') + "\r\n0\r\n\r\n", true},
      {"2049 bytes end with the connection on 1.0", "GET / HTTP/1.0\r\n\r\n", writes("", std::string(2049, 'x')),
       "HTTP/1.0 200 OK\r\nDate: D\r\n\r\n" + std::string(2049, 'x'), false},
      {"1.0 keep-alive with a length", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", writes("", "hi"),
       "HTTP/1.0 200 OK\r\nDate: D\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nhi", true},
      {"1.0 without keep-alive", "GET / HTTP/1.0\r\n\r\n", writes("", "hi"),
       "HTTP/1.0 200 OK\r\nDate: D\r\nContent-Length: 2\r\n\r\nhi", false},
      {"close requested", "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", writes("", "hi"),
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi", false},
      {"HEAD with nothing written", "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n", writes("", ""),
       "HTTP/1.1 200 OK\r\nDate: D\r\n\r\n", true},
      {"HEAD drops ten bytes", "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n", writes("", "0123456789"),
       "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 10\r\n\r\n", true},
      {"304 loses its body fields", kGet11,
       [](ResponseSink& s) -> asio::awaitable<void> {
         s.header().set("Content-Type", "text/plain");
         s.header().set("Content-Length", "5");
         s.header().set("Etag", "\"x\"");
         // The status fixes the head. A 304 has no body, so type and length are dropped while Etag
         // stays. The write below is refused and leaves no bytes behind, which is why the
         // connection can still be reused.
         s.writeStatus(304);
         auto r = co_await s.write("hello");
         EXPECT_EQ(r.error, HttpError::bodyNotAllowed);
       },
       "HTTP/1.1 304 Not Modified\r\nEtag: \"x\"\r\nDate: D\r\n\r\n", true},
      {"fields sorted, trimmed, non-tokens dropped; later changes ignored", kGet11,
       [](ResponseSink& s) -> asio::awaitable<void> {
         // The outer spaces are trimmed, while the CR and LF inside become two spaces. This field
         // is added first but comes out after X-A, as the head is sorted by name.
         s.header().add("x-b", " two\r\nlines ");
         s.header().add("X-A", "1");
         s.header().add("x-a", "2");
         s.header().add("bad name", "v");
         s.writeStatus(200);
         // The first status stands, and fields set after it do not reach the wire.
         s.writeStatus(404);
         EXPECT_EQ(s.header().get("X-A"), "1");  // the handler still sees what it set
         s.header().set("X-Late", "no");
         co_return;
       },
       "HTTP/1.1 200 OK\r\nX-A: 1\r\nX-A: 2\r\nX-B: two  lines\r\nDate: D\r\nContent-Length: 0\r\n\r\n", true},
      {"forty fields in reverse order come out sorted, equal names in order", kGet11,
       [](ResponseSink& s) -> asio::awaitable<void> {
         // The names run from X-F49 down to X-F10, all with two digits so that sorting as text
         // matches sorting by number. The extra X-F10 is added last and must follow the first one,
         // which a sort that is not stable could get wrong.
         for (int i = 39; i >= 0; --i) s.header().add("X-F" + std::to_string(10 + i), std::to_string(i));
         s.header().add("X-F10", "again");
         co_return;
       },
       [] {
         std::string w = "HTTP/1.1 200 OK\r\n";
         for (int i = 0; i < 40; ++i) w += "X-F" + std::to_string(10 + i) + ": " + std::to_string(i) + "\r\n";
         // Inserting in front of X-F11 puts the second X-F10 directly behind the one with value 0.
         w.insert(w.find("X-F11"), "X-F10: again\r\n");
         return w + "Date: D\r\nContent-Length: 0\r\n\r\n";
       }(),
       true},
      {"short body against its length closes", kGet11,
       [](ResponseSink& s) -> asio::awaitable<void> {
         s.header().set("Content-Length", "5");
         co_await s.write("abc");
         // Three bytes are out and three more would make 6 against a declared 5, so the whole
         // write is refused. The peer still expects two bytes and would take them from the next
         // reply, so the connection cannot be reused.
         auto r = co_await s.write("def");
         EXPECT_EQ(r.error, HttpError::contentLengthExceeded);
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nDate: D\r\n\r\nabc", false},
      {"OPTIONS-like empty 200", "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n",
       [](ResponseSink& s) -> asio::awaitable<void> {
         // A length set by the handler is sorted with its fields and comes before Date; one worked
         // out by the sink comes after it.
         s.header().set("Content-Length", "0");
         co_return;
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: D\r\n\r\n", true},
      {"both framings answered, then closed", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
       writes("", "ok"), "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", false},
  };
  for (auto& c : cases) {
    const Exchange e = run(c.request, c.handler);
    EXPECT_EQ(e.wire, c.wire) << c.name;
    EXPECT_EQ(e.reusable, c.reusable) << c.name;
  }
}

TEST(ResponseSink, RequestBodyDrain) {
  const std::string post = "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: ";
  // A small unread body is drained and the connection stays.
  Exchange small = run(post + "5\r\n\r\n", writes("", "k"), "hello");
  EXPECT_TRUE(small.reusable);
  EXPECT_EQ(small.wire, "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 1\r\n\r\nk");
  // At the bound: too big, "Connection: close", graceful close.
  Exchange big = run(post + "262144\r\n\r\n", writes("", "k"));
  EXPECT_FALSE(big.reusable);
  EXPECT_TRUE(big.graceful);
  EXPECT_EQ(big.wire, "HTTP/1.1 200 OK\r\nDate: D\r\nContent-Length: 1\r\nConnection: close\r\n\r\nk");
  // Just below the bound, all of it here: drained.
  Exchange below = run(post + "262143\r\n\r\n", writes("", "k"), std::string(262143, 'b'));
  EXPECT_TRUE(below.reusable);
  // Chunked: decoded and drained; malformed chunking closes.
  const std::string chunkedHead = "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The chunk extension and the trailer field have to be read past as well, or the next request
  // would start in the middle of them.
  EXPECT_TRUE(run(chunkedHead, writes("", "k"), "3;x=1\r\nabc\r\n0\r\nT: v\r\n\r\n").reusable);
  EXPECT_FALSE(run(chunkedHead, writes("", "k"), "zz\r\n").reusable);
  // A peer that stops inside the body: the connection is not reused.
  EXPECT_FALSE(run(post + "10\r\n\r\n", writes("", "k"), "abc").reusable);
}

TEST(ResponseSink, WritesSplitBetweenAtOnceAndWaitingKeepTheBytes) {
  // A socket that takes only some bytes at once leaves the rest, from any
  // place in any part, to the waiting write: for a chunked reply written in
  // several parts, and for the usual head and small body in one.
  const std::function<asio::awaitable<void>(ResponseSink&)> handlers[] = {
      [](ResponseSink& s) -> asio::awaitable<void> {
        // 3000 bytes exceed the 2048 held back, so the head leaves during this call and "tail"
        // follows in a later write.
        co_await s.write(std::string(3000, 'a'));
        co_await s.write("tail");
      },
      writes("text/plain", "hello")};
  for (const auto& handler : handlers) {
    // With no allowance set, everything goes through write(), and this is the reference for the
    // other runs.
    const std::string whole = run(kGet11, handler).wire;
    const std::size_t head = whole.find("\r\n\r\n") + 4;
    // The limits fall before the first byte, inside the head, exactly at its end, just behind it,
    // deep in the large body, and at the full size.
    for (std::size_t takes : {std::size_t{0}, std::size_t{1}, std::size_t{17}, head, head + 2, std::size_t{2100},
                              whole.size()})
      EXPECT_EQ(run(kGet11, handler, "", -1, takes).wire, whole) << takes;
  }
}

TEST(ResponseSink, FailingTransport) {
  // The head write fails: the write reports it, later writes too, no reuse.
  for (int failAt : {0, 1}) {
    std::error_code first, later;
    Exchange e = run(kGet11, [&](ResponseSink& s) -> asio::awaitable<void> {
      first = (co_await s.write(std::string(3000, 'a'))).error;
      later = (co_await s.write(std::string(3000, 'b'))).error;
    }, "", failAt);
    EXPECT_FALSE(e.reusable) << failAt;
    if (failAt == 0) {
      EXPECT_TRUE(first) << failAt;
    }
    EXPECT_TRUE(later) << failAt;
  }
}

}  // namespace
}  // namespace sitebox::http
