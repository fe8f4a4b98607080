// One connection, from the accepted socket to its close (RFC 9112). Read
// from the top, this file is the life of a connection and of each request:
//
//   SocketConnection  idle: one pending wait on the socket, nothing else
//                     held; bytes arriving start a busy period
//   serveRequest      1. reads the head                 (request_reader)
//                     2. has the handler decide a reply (router, site)
//                     3. frames it and sends it         (reply, sendReply)
//                     4. keeps the connection or ends it (keepOrClose)
//   serveBusyPeriod   serves the requests that the bytes which came bring,
//                     then the connection is idle again, or closes
//   startConnection   hands the accepted socket to its worker's thread
//
// The socket is reached only through the Transport.
#include "http/connection.h"

#include <cassert>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/error.hpp>

#include "http/body.h"
#include "http/field_tokens.h"
#include "http/gather.h"
#include "http/input.h"
#include "http/panic_log.h"
#include "http/request_body.h"
#include "http/request_reader.h"
#include "http/reply.h"
#include "platform/buffer_pool.h"
#include "platform/files.h"

namespace sitebox::http {

using namespace std::string_view_literals;

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";
// Request-body bytes read before a reply's head, to keep the connection usable.
constexpr std::int64_t kDrainLimit = 262'144;
// What OPTIONS * reads of a request body.
constexpr std::int64_t kOptionsBodyLimit = 4096;

// Counts a connection among its worker's open ones for as long as it lives.
class OpenCount {
 public:
  explicit OpenCount(std::atomic<std::size_t>& n) : n_(&n) { n_->fetch_add(1, std::memory_order_relaxed); }
  OpenCount(const OpenCount&) = delete;
  OpenCount& operator=(const OpenCount&) = delete;
  ~OpenCount() { n_->fetch_sub(1, std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t>* n_;
};

// A connection is idle most of its life, and an idle one is kept small:
// this object and one pending wait on its socket, with no coroutine and no
// buffer. Bytes arriving start a busy period, a coroutine that serves what
// they bring. The object lives as long as a wait or a busy period holds it;
// with the last of them it goes, and the socket closes.
class SocketConnection final : public std::enable_shared_from_this<SocketConnection> {
 public:
  SocketConnection(platform::Socket socket, const asio::ip::tcp::endpoint& peer, Handler& handler,
                   std::atomic<std::size_t>& open)
      : io_(std::move(socket), peer), state_{io_, handler, Input(io_)}, counted_(open) {}

  // The first wait; a failure to start it is thrown.
  void start() {
    io_.waitReadable([self = shared_from_this()](std::error_code ec) { self->bytesArrived(ec); });
  }

  void waitForBytes() {
    state_.in.releaseIfEmpty();
    try {
      start();
    } catch (...) {
      // Out of memory: this connection is lost, the thread goes on.
      logPanic(io_, nullptr, std::current_exception());
    }
  }

 private:
  void bytesArrived(std::error_code ec) {
    if (ec) return;  // the peer is gone
    try {
      asio::co_spawn(io_.executor(), serveBusyPeriod(state_),
                     [self = shared_from_this()](std::exception_ptr failure, bool idle) {
                       if (!failure && idle) self->waitForBytes();
                     });
    } catch (...) {
      logPanic(io_, nullptr, std::current_exception());
    }
  }

  SocketTransport io_;
  ConnectionState state_;
  OpenCount counted_;
};

// --- One request, its steps first ---

// 1. Gives the parser what is buffered of the head.
RequestHeadParser::Status feedHead(Input& in, RequestHeadParser& parser) {
  if (in.buffered().empty()) return RequestHeadParser::Status::needMore;
  std::size_t used = 0;
  const RequestHeadParser::Status st = parser.feed(in.buffered(), used, in.budgetUsedUp());
  in.consume(used);
  return st;
}

// 3. Before the head goes out: a body the handler left unread is read and
// thrown away so that the connection can take the next request, up to
// kDrainLimit; a bigger one ends the connection, and the head says so.
platform::Awaitable<void> drainRequestBody(RequestBody& body, Reply& reply) {
  if (body.atEnd()) co_return;
  if (body.kind() == BodyKind::length && body.remaining() >= kDrainLimit) {
    reply.requestBodyTooBig();
    co_return;
  }
  std::error_code ec;
  const std::int64_t n = co_await body.discard(kDrainLimit + 1, ec);
  if (ec) {
    reply.requestBodyFailed();
  } else if (n > kDrainLimit) {
    reply.requestBodyTooBig();
  }
}

// How a reply's send went.
enum class Sent {
  whole,
  cut,     // the body on the wire is shorter than its head said (a file that shrank)
  failed,  // the socket failed, or the reply was never tried
};

// 3. Puts the head and the body on the wire: the head and small pieces in one
// write, a file range too big for the room by the zero-copy call (what was
// gathered before it goes first, with "more follows"). A file that ends
// before its range does cuts the body there; what came of it is still sent.
platform::Awaitable<Sent> sendReply(Transport& io, Reply& reply, std::string_view head) {
  const bool chunked = reply.chunked();
  Gather g(chunked);
  g.add(head);
  bool cut = false;
  // Kept out of this frame, with the parser: see platform::Pooled.
  const platform::Pooled<BodyPieces> batch;
  for (bool more = true; more && !cut;) {
    batch->clear();
    more = reply.nextPieces(*batch);
    for (const BodyPiece& piece : batch->pieces()) {
      assert(piece.size() > 0);  // an empty chunk would end a chunked body
      if (piece.size() <= 0) continue;
      const bool readIn = piece.file != nullptr && g.small(piece.count);
      if (!g.fits(readIn ? piece.count : 0)) {
        const std::error_code ec = co_await io.write(g.take(), true);
        if (ec) co_return Sent::failed;
      }
      if (chunked) g.addChunkSize(piece.size());
      if (piece.file == nullptr) {
        g.add(piece.bytes);
      } else if (readIn) {
        cut = g.addFrom(*piece.file, piece.offset, piece.count) < piece.count;
      } else {
        // What was gathered (the head, at least) goes first, tried at once.
        std::span<std::string_view> before = g.take();
        std::error_code ec = io.writeNow(before, true);
        if (!ec && !before.empty()) ec = co_await io.write(before, true);
        if (ec) co_return Sent::failed;
        const SendResult r = co_await io.sendFile(*piece.file, piece.offset, piece.count);
        if (r.error) co_return Sent::failed;
        cut = r.sent < piece.count;
      }
      if (cut) break;
      if (chunked) g.add("\r\n");
    }
    // The next batch may reuse what this one points to.
    if (more && !cut) {
      const std::error_code ec = co_await io.write(g.take(), true);
      if (ec) co_return Sent::failed;
    }
  }
  if (chunked && !cut) g.add(kLastChunk);
  // The last write, which for a small reply is the only one, is tried at
  // once here: only what the socket does not take is waited for.
  if (!g.empty()) {
    std::span<std::string_view> last = g.take();
    std::error_code ec = io.writeNow(last, false);
    if (!ec && !last.empty()) ec = co_await io.write(last, false);
    if (ec) co_return Sent::failed;
  }
  // A handler that wrote other than its Content-Length left the body short.
  co_return cut || reply.shortOfDeclaredLength() ? Sent::cut : Sent::whole;
}

// 4. How the connection goes on.
enum class After {
  keep,            // takes the next request
  closeNow,        // nothing the peer sent can be left unread, or nothing more reaches it
  closeLingering,  // request bytes may be unread: see Transport::closeLingering
};

// How a connection that takes no further request ends. Closing with request
// bytes unread would make the system reset the connection and destroy the
// reply, so unless nothing can be unread it lingers.
After howToEnd(bool writeFailed, bool bodyRead, const Input& in) {
  if (writeFailed || in.streamEnded()) return After::closeNow;
  const bool unread = !bodyRead || !in.buffered().empty() || in.mayHoldMore();
  return unread ? After::closeLingering : After::closeNow;
}

// The one keep-or-close answer (RFC 9112 section 9.3). The request's fields,
// the status and the draining of the request body have had their say in the
// reply's head (closeWhenDone); what is left is how the send went, and
// whether the request body was read to its end.
After keepOrClose(const Reply& reply, Sent sent, const RequestBody& body, const Input& in) {
  if (sent == Sent::whole && !reply.closeWhenDone() && body.atEnd()) return After::keep;
  return howToEnd(sent == Sent::failed, body.atEnd(), in);
}

platform::Awaitable<bool> serveRequest(ConnectionState& c) {
  // 1. The head (RFC 9112 sections 2-5), read within its budget. The
  // parser, which holds the request, lives apart from this frame, which
  // then stays small enough for Asio to reuse from one request to the next.
  const platform::Pooled<RequestHeadParser> held(c.afterPost);
  RequestHeadParser& parser = *held;
  c.in.startHead();
  RequestHeadParser::Status status = feedHead(c.in, parser);
  while (status == RequestHeadParser::Status::needMore) {
    std::optional<std::error_code> got = c.in.fillNow();
    if (!got) got = co_await c.in.fill();
    const std::error_code ec = *got;
    if (ec == asio::error::eof) {
      status = parser.end(c.in.budgetUsedUp());
    } else if (ec) {
      status = parser.readFailed(c.in.budgetUsedUp());
    } else {
      status = feedHead(c.in, parser);
    }
  }
  c.in.endHead();
  if (status == RequestHeadParser::Status::failed) {
    const ReadFailure failure = parser.failure();
    if (failure.kind == ReadFailureKind::peerGone) co_return false;
    const std::string canned = cannedReply(failure);
    const std::string_view part[] = {canned};
    const std::error_code ec = co_await c.io.write(part, false);
    // What follows the refused head is never read.
    if (howToEnd(static_cast<bool>(ec), false, c.in) == After::closeLingering) co_await c.io.closeLingering();
    co_return false;
  }
  RequestInfo& request = parser.request();
  c.afterPost = request.method == "POST"sv;
  RequestBody body(parser.bodyKind(), request.contentLength, c.in);
  Reply reply(request);

  try {
    // 2. The reply, as the handler decides it (RFC 9110 section 10.1.1 for Expect).
    const std::string_view expect = request.header.get("Expect");
    const bool wantsContinue = hasToken(expect, "100-continue");
    const bool continueExpected = wantsContinue && request.atLeast(1, 1) && request.contentLength != 0;
    bool continueFailed = false;
    if (!expect.empty() && !wantsContinue) {
      reply.header().set("Connection", "close");
      reply.writeStatus(417);
    } else if (request.method == "OPTIONS"sv && request.target == "*"sv) {
      reply.header().set("Content-Length", "0");
      if (request.contentLength != 0) {
        // A peer that waits for our word before it sends the body gets it
        // with the first read.
        if (continueExpected) {
          const std::string_view part[] = {kContinue};
          const std::error_code ec = co_await c.io.write(part, false);
          continueFailed = static_cast<bool>(ec);
        }
        std::error_code ignored;
        if (!continueFailed) co_await body.discard(kOptionsBodyLimit, ignored);
      }
    } else {
      c.handler.serve(request, reply);
    }

    // 3. Framed and sent (RFC 9112 section 6).
    if (reply.settle(continueExpected && !body.atEnd())) co_await drainRequestBody(body, reply);
    std::string head = platform::SpareStrings::take();
    reply.writeHead(head);
    Sent sent = Sent::failed;
    if (!continueFailed) sent = co_await sendReply(c.io, reply, head);
    platform::SpareStrings::give(head);

    // 4. Keep or close.
    const After after = keepOrClose(reply, sent, body, c.in);
    if (after == After::closeLingering) co_await c.io.closeLingering();
    co_return after == After::keep;
  } catch (...) {
    // A failing handler ends only its own connection, and its reply is not
    // completed.
    logPanic(c.io, &request, std::current_exception());
  }
  co_return false;
}

}  // namespace

platform::Awaitable<bool> serveBusyPeriod(ConnectionState& c) {
  bool idle = false;
  try {
    // The first request is read whatever its first bytes are. A later one
    // once four of its bytes are here: fewer may be only the stray CR LF
    // some clients send after a body (RFC 9112 section 2.2), and a peer that
    // sends those and leaves must not be answered with a 400.
    // (g++ 12 miscompiles co_await inside conditions: each is a statement here.)
    for (bool more = true; more;) {
      const std::size_t need = c.servedAny ? 4 : 1;
      std::error_code ec;
      while (!ec && c.in.buffered().size() < need) {
        std::optional<std::error_code> got = c.in.fillNow();
        if (!got) got = co_await c.in.fill();
        ec = *got;
      }
      if (ec) break;
      c.servedAny = true;
      const bool keep = co_await serveRequest(c);
      idle = keep && c.in.buffered().empty();
      more = keep && !idle;
    }
  } catch (...) {
    // Only a failure outside a request (out of memory, say) comes here.
    logPanic(c.io, nullptr, std::current_exception());
    idle = false;
  }
  // Asio posts the end of a coroutine that never waited, which costs the
  // thread one more turn and poll. This dispatch completes at once and
  // counts as a wait, so the connection goes idle, or closes, right here.
  co_await asio::dispatch(platform::useAwaitable);
  co_return idle;
}

void startConnection(platform::Socket socket, const asio::ip::tcp::endpoint& peer, Handler& handler,
                     std::atomic<std::size_t>& open) {
  // A new connection begins idle. Its first wait is started here, on the
  // accepting thread: the socket's own thread then first hears of it when
  // its bytes arrive, and no one touches it before.
  std::make_shared<SocketConnection>(std::move(socket), peer, handler, open)->start();
}

}  // namespace sitebox::http
