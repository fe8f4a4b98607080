// One connection, from the accepted socket to its last byte (RFC 9112). Read
// from the top, this file is the life of a connection:
//
//   startConnection   the accepted socket joins its worker's thread
//   SocketConnection  idle: one pending wait on the socket and nothing else
//                     held; bytes arriving start a busy period
//   serveBusyPeriod   serves the requests those bytes bring, one after
//                     another, each in four steps:
//                       1. reads the head                 (request_reader)
//                       2. has the handler decide a reply (router, site)
//                       3. frames it and sends it         (reply, sendReply)
//                       4. keeps the connection, or ends it
//   howItEnds         closed at once when nothing more can come, else
//                     closed lingering                    (lingering_close)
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
#include "http/panic_log.h"
#include "http/reply.h"
#include "http/request_body.h"
#include "http/request_reader.h"
#include "http/service_log.h"
#include "platform/buffer_pool.h"
#include "platform/files.h"
#include "platform/system.h"

namespace sitebox::http {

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
  explicit OpenCount(ConnectionCount& n) : n_(&n) { n_->opened(); }
  OpenCount(const OpenCount&) = delete;
  OpenCount& operator=(const OpenCount&) = delete;
  ~OpenCount() { n_->closed(); }

 private:
  ConnectionCount* n_;
};

// A connection is idle most of its life, and an idle one is kept small:
// this object and one pending wait on its socket, with no coroutine and no
// buffer. Bytes arriving start a busy period, a coroutine that serves what
// they bring. The object lives as long as a wait or a busy period holds it;
// with the last of them it goes, and the socket closes, or lingers on
// without it.
class SocketConnection final : public std::enable_shared_from_this<SocketConnection> {
 public:
  SocketConnection(platform::Socket socket, const asio::ip::tcp::endpoint& peer, Handler& handler,
                   WorkerConnections& worker)
      : io_(std::move(socket), peer), state_{io_, handler, Input(io_)}, lingering_(worker.lingering),
        counted_(worker.count) {}

  void start();

 private:
  void waitForBytes();
  void bytesArrived(std::error_code ec);
  void ended(End end);

  SocketTransport io_;
  ConnectionState state_;
  LingeringCloses& lingering_;
  OpenCount counted_;
};

// How a reply's send went.
enum class Sent {
  failed,  // the socket failed: nothing more reaches the peer
  whole,
  cut,     // the body on the wire is shorter than its head said
};

// The steps of a request, in the order the busy period takes them.
RequestHeadParser::Status feedHead(Input& in, RequestHeadParser& parser);
platform::Awaitable<End> refuseHead(ConnectionState& c, const ReadFailure& failure);
bool wantsContinue(const RequestInfo& request);
bool hasUnmetExpectation(const RequestInfo& request);
void refuseExpectation(Reply& reply);
platform::Awaitable<bool> answerOptionsStar(ConnectionState& c, RequestBody& body, Reply& reply, bool sendContinue);
platform::Awaitable<void> drainRequestBody(RequestBody& body, Reply& reply);
platform::Awaitable<Sent> sendReply(Transport& io, Reply& reply, std::string_view head);
End keepOrEnd(const Reply& reply, Sent sent, const RequestBody& body, const Input& in);
End howItEnds(bool writeFailed, const Input& in);

}  // namespace

// --- The accepted socket ---

void startConnection(platform::Socket socket, const asio::ip::tcp::endpoint& peer, Handler& handler,
                     WorkerConnections& worker) {
  std::make_shared<SocketConnection>(std::move(socket), peer, handler, worker)->start();
}

namespace {

// --- Idle ---

// A new connection begins idle. Its first wait is started here, on the
// accepting thread: the socket's own thread then first hears of it when its
// bytes arrive, and no one touches it before. A failure to start it is thrown.
void SocketConnection::start() {
  if (const std::error_code ec = io_.start()) {
    // A socket that would block its thread on a slow peer is not served.
    ServiceLog::print("http: cannot serve " + io_.peer() + ": " + platform::errorMessage(ec));
    return;
  }
  io_.socket().async_wait(platform::Socket::wait_read,
                          [self = shared_from_this()](std::error_code ec) { self->bytesArrived(ec); });
}

void SocketConnection::waitForBytes() {
  try {
    io_.socket().async_wait(platform::Socket::wait_read,
                            [self = shared_from_this()](std::error_code ec) { self->bytesArrived(ec); });
  } catch (...) {
    // Out of memory: this connection is lost, the thread goes on.
    logPanic(io_, nullptr, std::current_exception());
  }
}

void SocketConnection::bytesArrived(std::error_code ec) {
  if (ec) return;  // the connection failed while idle: it closes
  io_.waited();
  ec = state_.in.fillArrived();
  if (ec == asio::error::would_block) return waitForBytes();  // nothing came after all
  if (ec) return;  // the peer ended its stream while idle: nothing to answer
  try {
    asio::co_spawn(io_.socket().get_executor(), serveBusyPeriod(state_),
                   [self = shared_from_this()](std::exception_ptr failure, End end) {
                     self->ended(failure ? End::close : end);
                   });
  } catch (...) {
    logPanic(io_, nullptr, std::current_exception());
  }
}

void SocketConnection::ended(End end) {
  switch (end) {
    case End::idle:
      state_.in.releaseIfEmpty();
      return waitForBytes();
    case End::linger:
      // Only the socket lingers: the input goes, and this object with it.
      state_.in.release();
      return lingering_.add(std::move(io_.socket()));
    case End::close:
      return;  // the socket closes with this object
  }
}

}  // namespace

// --- A busy period, one request after another ---

platform::Awaitable<End> serveBusyPeriod(ConnectionState& c) {
  End end = End::idle;
  try {
    for (;;) {
      // The first request is read whatever its first bytes are. A later one
      // once four of its bytes are here: fewer may be only the stray CR LF
      // some clients send after a body (RFC 9112 section 2.2), and a peer
      // that sends those and leaves must not be answered with a 400.
      const std::size_t need = c.servedAny ? 4 : 1;
      std::error_code ec;
      while (!ec && c.in.buffered().size() < need) ec = co_await c.in.fill();
      if (ec) {
        end = End::close;  // the peer ended its stream, or it failed
        break;
      }
      c.servedAny = true;

      // 1. The head (RFC 9112 sections 2-5), read within its budget. The
      // parser, which holds the request, lives outside this frame: Asio
      // reuses a coroutine's frame only up to 1020 bytes, and one past that
      // costs an allocation too large for the allocator's fast path (about
      // 900 instructions a reply more).
      const std::unique_ptr<RequestHeadParser> parser = std::make_unique<RequestHeadParser>(c.afterPost);
      c.in.startHead();
      RequestHeadParser::Status status = feedHead(c.in, *parser);
      while (status == RequestHeadParser::Status::needMore) {
        ec = co_await c.in.fill();
        if (ec == asio::error::eof) {
          status = parser->end(c.in.budgetUsedUp());
        } else if (ec) {
          status = parser->readFailed(c.in.budgetUsedUp());
        } else {
          status = feedHead(c.in, *parser);
        }
      }
      c.in.endHead();
      if (status == RequestHeadParser::Status::failed) {
        end = co_await refuseHead(c, parser->failure());
        break;
      }
      RequestInfo& request = parser->request();
      c.afterPost = request.is(Method::post);
      RequestBody body(parser->bodyKind(), request.contentLength, c.in);
      Reply reply(request);

      try {
        // 2. The reply, as the handler decides it. An expectation other than
        // 100-continue is refused (RFC 9110 section 10.1.1), and OPTIONS *
        // is the server's own.
        const bool continueExpected = wantsContinue(request) && request.atLeast(1, 1) && request.contentLength != 0;
        bool continueFailed = false;
        if (hasUnmetExpectation(request)) {
          refuseExpectation(reply);
        } else if (request.is(Method::options) && request.target == "*") {
          continueFailed = co_await answerOptionsStar(c, body, reply, continueExpected);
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

        // 4. Kept for the next request, or ended.
        end = keepOrEnd(reply, sent, body, c.in);
      } catch (...) {
        // A failing handler ends only its own connection, and its reply is
        // not completed.
        logPanic(c.io, &request, std::current_exception());
        end = howItEnds(false, c.in);
      }
      if (end != End::idle || c.in.buffered().empty()) break;
    }
  } catch (...) {
    // Only a failure outside a request (out of memory, say) comes here.
    logPanic(c.io, nullptr, std::current_exception());
    end = howItEnds(false, c.in);
  }
  // Asio posts the end of a coroutine that never waited, which costs the
  // thread one more turn and poll. This dispatch completes at once and
  // counts as a wait, so the connection goes idle, or ends, right here:
  // one epoll_wait fewer for each connection that ends after one reply.
  co_await asio::dispatch(platform::useAwaitable);
  co_return end;
}

namespace {

// --- The steps of one request ---

// 1. Gives the parser what is buffered of the head.
RequestHeadParser::Status feedHead(Input& in, RequestHeadParser& parser) {
  if (in.buffered().empty()) return RequestHeadParser::Status::needMore;
  std::size_t used = 0;
  const RequestHeadParser::Status st = parser.feed(in.buffered(), used, in.budgetUsedUp());
  in.consume(used);
  return st;
}

// 1. A head that cannot be read gets its canned reply; what follows it is
// never read.
platform::Awaitable<End> refuseHead(ConnectionState& c, const ReadFailure& failure) {
  if (failure.kind == ReadFailureKind::peerGone) co_return howItEnds(false, c.in);
  const std::string canned = cannedReply(failure);
  std::string_view part[] = {canned};
  const std::error_code ec = co_await c.io.write(part, false);
  co_return howItEnds(static_cast<bool>(ec), c.in);
}

// 2. The request's first Expect value asks to be told to go on before it
// sends its body.
bool wantsContinue(const RequestInfo& request) { return hasToken(request.header.get("Expect"), "100-continue"); }

// 2. The request's first Expect value asks for something else than
// 100-continue, which is all this server can meet.
bool hasUnmetExpectation(const RequestInfo& request) {
  return !request.header.get("Expect").empty() && !wantsContinue(request);
}

// 2. 417, and the connection closes after it.
void refuseExpectation(Reply& reply) {
  reply.header().set("Connection", "close");
  reply.writeStatus(417);
}

// 2. OPTIONS *: the server itself answers, with no body, and reads a little
// of the request's. A peer that waits for our word before it sends the body
// gets it first. False when that word could not be sent.
platform::Awaitable<bool> answerOptionsStar(ConnectionState& c, RequestBody& body, Reply& reply,
                                            bool sendContinue) {
  reply.header().set("Content-Length", "0");
  if (body.atEnd()) co_return false;
  if (sendContinue) {
    std::string_view part[] = {kContinue};
    const std::error_code ec = co_await c.io.write(part, false);
    if (ec) co_return true;
  }
  std::error_code ignored;
  co_await body.discard(kOptionsBodyLimit, ignored);
  co_return false;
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

// 3. Puts the head and the body on the wire: the head and the pieces in
// memory in as few writes as the parts allow, a file range by the zero-copy
// call (what was gathered before it goes first, with "more follows"). A file
// that ends before its range does, or fails, cuts the body there.
platform::Awaitable<Sent> sendReply(Transport& io, Reply& reply, std::string_view head) {
  // (g++ 12 miscompiles co_await inside conditions: each is a statement here.)
  const bool chunked = reply.chunked();
  Gather g(chunked);
  g.add(head);
  std::error_code ec;
  for (BodyPiece piece; reply.nextPiece(piece);) {
    assert(piece.size() > 0);  // an empty chunk would end a chunked body
    if (piece.size() <= 0) continue;
    if (!g.fits()) {
      ec = co_await io.write(g.take(), true);
      if (ec) co_return Sent::failed;
    }
    if (chunked) g.addChunkSize(piece.size());
    if (piece.file == nullptr) {
      g.add(piece.bytes);
    } else {
      // What was gathered (the head, at least) goes first.
      ec = co_await io.write(g.take(), true);
      if (ec) co_return Sent::failed;
      const SendResult r = co_await io.sendFile(*piece.file, piece.offset, piece.count);
      if (r.fileFailed) {
        logFileTrouble("reading", piece.file->path(), r.error);
      } else if (r.error) {
        co_return Sent::failed;
      }
      // What was sent stays: the peer sees a body shorter than its head said.
      if (r.fileFailed || r.sent < piece.count) co_return Sent::cut;
    }
    if (chunked) g.add("\r\n");
  }
  if (chunked) g.add(kLastChunk);
  if (!g.empty()) {
    ec = co_await io.write(g.take(), false);
    if (ec) co_return Sent::failed;
  }
  // A handler that wrote other than its Content-Length left the body short.
  co_return reply.shortOfDeclaredLength() ? Sent::cut : Sent::whole;
}

// 4. The one keep-or-end answer (RFC 9112 section 9.3). The request's
// fields, the status and the draining of the request body have had their
// say in the reply's head (closeWhenDone); what is left is how the send
// went, and whether the request body was read to its end.
End keepOrEnd(const Reply& reply, Sent sent, const RequestBody& body, const Input& in) {
  if (sent == Sent::whole && !reply.closeWhenDone() && body.atEnd()) return End::idle;
  return howItEnds(sent == Sent::failed, in);
}

// --- How it ends ---

// A connection the server ends closes at once only when nothing more can
// come from the peer (its stream has ended, or failed) or nothing more can
// reach it (a write failed). Otherwise bytes the peer sends at any moment,
// even while the reply is still going out, would be unread at the close,
// and the system would reset the connection and destroy the reply: it
// lingers instead. Decided by what is known, never by what the last read
// happened to see.
End howItEnds(bool writeFailed, const Input& in) {
  return writeFailed || in.streamEnded() ? End::close : End::linger;
}

}  // namespace

// --- What a worker counts ---

void ConnectionCount::opened() {
  const std::size_t n = open_.fetch_add(1, std::memory_order_relaxed) + 1;
  std::size_t peak = peak_.load(std::memory_order_relaxed);
  while (n > peak && !peak_.compare_exchange_weak(peak, n, std::memory_order_relaxed)) {
  }
}

void ConnectionCount::closed() {
  const std::size_t n = open_.fetch_sub(1, std::memory_order_relaxed) - 1;
  std::size_t peak = peak_.load(std::memory_order_relaxed);
  if (peak >= kBurst && n <= peak / 4 && peak_.compare_exchange_strong(peak, n, std::memory_order_relaxed)) {
    platform::releaseFreeMemory();
  }
}

}  // namespace sitebox::http
