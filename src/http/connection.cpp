// One connection, from the accepted socket to its close (RFC 9112). Read
// from the top, this file is the life of a request:
//
//   startConnection   hands the accepted socket to its worker's thread
//   waitForBytes      idle: one pending wait on the socket, nothing else held
//   serveBusyPeriod   bytes came: serves the requests they bring, then the
//                     connection is idle again, or closes
//   serveRequest      1. reads the head                 (request_reader)
//                     2. has the handler decide a reply (router, site)
//                     3. frames it and sends it         (response_sink, sendReply)
//                     4. finishes the request body, then keeps the
//                        connection or closes it        (keepOrClose)
//
// The socket is reached only through the Transport, the one layer that
// tries an operation at once before it waits for it.
#include "http/connection.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <cassert>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "http/body.h"
#include "http/input.h"
#include "http/request_body.h"
#include "http/request_reader.h"
#include "http/response_head.h"
#include "http/response_sink.h"
#include "http/service_log.h"
#include "platform/buffer_pool.h"
#include "platform/files.h"

namespace sitebox::http {

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kLastChunk = "0\r\n\r\n";
// Request-body bytes read, around a reply, to keep the connection usable.
constexpr std::int64_t kDrainLimit = 262'144;
// What OPTIONS * reads of a request body.
constexpr std::int64_t kOptionsBodyLimit = 4096;

// The outcome of putting a reply on the wire.
struct Sent {
  bool writeFailed = false;
  bool bodyCut = false;  // a file ended before its range did: the body is short
};

// What became of a request body the reply did not read to its end.
enum class BodyEnd { read, leftAlone, abandoned, failed };

enum class After { keep, close, closeGracefully };

platform::Awaitable<bool> serveRequest(Connection& c);
RequestHeadParser::Status feedHead(Input& in, RequestHeadParser& parser);
platform::Awaitable<void> drainRequestBody(RequestBody& body, ResponseSink& reply);
platform::Awaitable<Sent> sendReply(Transport& io, ResponseSink& reply, std::string_view head);
platform::Awaitable<BodyEnd> finishRequestBody(RequestBody& body, const RequestInfo& request, bool continueExpected,
                                           const ResponseSink& reply);
After keepOrClose(const ResponseSink& reply, const Sent& sent, BodyEnd bodyEnd, bool ambiguousFraming);
// Writes the panic line of a failure on `io`, while serving `request` when
// there is one. Never throws: it runs where nothing may.
void logPanic(const Transport& io, const RequestInfo* request, std::exception_ptr failure) noexcept;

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
  Connection state_;
  OpenCount counted_;
};

}  // namespace

void startConnection(platform::Socket socket, const asio::ip::tcp::endpoint& peer, Handler& handler,
                     std::atomic<std::size_t>& open) {
  // A new connection begins idle. Its first wait is started here, on the
  // accepting thread: the socket's own thread then first hears of it when
  // its bytes arrive, and no one touches it before.
  std::make_shared<SocketConnection>(std::move(socket), peer, handler, open)->start();
}

platform::Awaitable<bool> serveBusyPeriod(Connection& c) {
  try {
    // The first request is read whatever its first bytes are; a later one
    // once four of its bytes are here. There is no idle time limit.
    // (g++ 12 miscompiles co_await inside conditions: each is a statement here.)
    while (true) {
      const std::size_t need = c.servedAny ? 4 : 1;
      while (c.in.buffered().size() < need) {
        const std::error_code ec = co_await c.in.fill();
        if (ec) co_return false;
      }
      c.servedAny = true;
      const bool keep = co_await serveRequest(c);
      if (!keep) co_return false;
      if (c.in.buffered().empty()) co_return true;
    }
  } catch (...) {
    // Only a failure outside a request (out of memory, say) comes here.
    logPanic(c.io, nullptr, std::current_exception());
  }
  co_return false;
}

namespace {

platform::Awaitable<bool> serveRequest(Connection& c) {
  // 1. The head (RFC 9112 sections 2-5), read within its budget. The
  // parser, which holds the request, lives apart from this frame, which
  // then stays small enough for Asio to reuse from one request to the next.
  const std::unique_ptr<RequestHeadParser> heldParser = std::make_unique<RequestHeadParser>(c.afterPost);
  RequestHeadParser& parser = *heldParser;
  c.in.startHead();
  RequestHeadParser::Status status = feedHead(c.in, parser);
  while (status == RequestHeadParser::Status::needMore) {
    const std::error_code ec = co_await c.in.fill();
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
    co_await c.io.write(part, false);
    if (failure.kind == ReadFailureKind::headerTooLarge) co_await c.io.closeGracefully();
    co_return false;
  }
  RequestInfo& request = parser.request();
  c.afterPost = request.method == "POST";
  RequestBody body(parser.bodyKind(), request.contentLength, c.in);
  ResponseSink reply(request);
  if (parser.closeAfterReply() || parser.isHttp2Preface()) reply.forceClose();

  try {
    // 2. The reply, as the handler decides it (RFC 9110 section 10.1.1 for Expect).
    const std::string_view expect = request.header.get("Expect");
    const bool wantsContinue = hasToken(expect, "100-continue");
    const bool continueExpected = wantsContinue && request.atLeast(1, 1) && request.contentLength != 0;
    bool writeFailed = false;
    if (!expect.empty() && !wantsContinue) {
      reply.header().set("Connection", "close");
      reply.writeStatus(417);
    } else if (request.method == "OPTIONS" && request.target == "*") {
      reply.header().set("Content-Length", "0");
      if (request.contentLength != 0) {
        // A peer that waits for our word before it sends the body gets it
        // with the first read.
        if (continueExpected) {
          const std::string_view part[] = {kContinue};
          const std::error_code ec = co_await c.io.write(part, false);
          writeFailed = static_cast<bool>(ec);
        }
        std::error_code ignored;
        if (!writeFailed) co_await body.discard(kOptionsBodyLimit, ignored);
      }
    } else {
      c.handler.serve(request, reply);
    }

    // 3. Framed and sent (RFC 9112 section 6).
    if (reply.settle(continueExpected && !body.atEnd())) co_await drainRequestBody(body, reply);
    std::string head = platform::SpareStrings::take();
    reply.writeHead(head);
    Sent sent{true, false};
    if (!writeFailed) sent = co_await sendReply(c.io, reply, head);
    platform::SpareStrings::give(head);

    // 4. Keep or close.
    BodyEnd bodyEnd = BodyEnd::read;
    if (!body.atEnd()) bodyEnd = co_await finishRequestBody(body, request, continueExpected, reply);
    switch (keepOrClose(reply, sent, bodyEnd, parser.closeAfterReply())) {
      case After::keep:
        co_return true;
      case After::close:
        co_return false;
      case After::closeGracefully:
        co_await c.io.closeGracefully();
        co_return false;
    }
  } catch (...) {
    // A failing handler ends only its own connection, and its reply is not
    // completed.
    logPanic(c.io, &request, std::current_exception());
  }
  co_return false;
}

RequestHeadParser::Status feedHead(Input& in, RequestHeadParser& parser) {
  if (in.buffered().empty()) return RequestHeadParser::Status::needMore;
  std::size_t used = 0;
  const RequestHeadParser::Status st = parser.feed(in.buffered(), used, in.budgetUsedUp());
  in.consume(used);
  return st;
}

// Before the head goes out: a body the handler left unread is read and
// thrown away so that the connection can take the next request, up to
// kDrainLimit; a bigger one ends the connection, and the head says so.
platform::Awaitable<void> drainRequestBody(RequestBody& body, ResponseSink& reply) {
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

// The parts of the next write: the head, body bytes, chunk framing, and
// file ranges small enough to be read into its room. The room is taken
// from the thread's pool only when a piece needs it.
class Gather {
 public:
  static constexpr std::size_t kParts = 16;
  static constexpr std::size_t kRoom = ResponseSink::kBodyBufferSize;
  // A chunk-size line: up to 16 hexadecimal digits and CR LF.
  static constexpr std::size_t kSizeLine = 18;

  explicit Gather(bool chunked) : chunked_(chunked) {}

  // Whether a file range of `count` bytes is read into the room rather
  // than sent by the zero-copy call: when it fits an empty room.
  bool small(std::int64_t count) const { return count <= static_cast<std::int64_t>(kRoom - framing()); }
  // Room for one more piece, its framing and the last chunk, with `bytes`
  // of it read into the room.
  bool fits(std::int64_t bytes) const {
    return count_ + (chunked_ ? 4 : 1) <= kParts && used_ + framing() + static_cast<std::size_t>(bytes) <= kRoom;
  }
  void add(std::string_view part) {
    assert(count_ < kParts);
    if (!part.empty()) parts_[count_++] = part;
  }
  // Reads up to `count` bytes of `file` from `offset` into the room and
  // adds them; gives how many came.
  std::int64_t addFrom(platform::File& file, std::int64_t offset, std::int64_t count) {
    char* into = room_.data() + used_;
    std::int64_t got = 0;
    if (!file.seek(offset)) {
      while (got < count) {
        std::size_t k = 0;
        if (file.read(into + got, static_cast<std::size_t>(count - got), k) || k == 0) break;
        got += static_cast<std::int64_t>(k);
      }
    }
    used_ += static_cast<std::size_t>(got);
    add(std::string_view(into, static_cast<std::size_t>(got)));
    return got;
  }
  // RFC 9112 section 7.1: the chunk's size in hexadecimal and CR LF.
  void addChunkSize(std::int64_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    char* end = room_.data() + used_ + kSizeLine;
    char* p = end;
    *--p = '\n';
    *--p = '\r';
    for (auto v = static_cast<std::uint64_t>(size); v != 0; v >>= 4) *--p = kHex[v & 15];
    used_ += kSizeLine;
    add(std::string_view(p, static_cast<std::size_t>(end - p)));
  }
  bool empty() const { return count_ == 0; }
  // What was gathered, for one write; the gathering starts again after it.
  std::span<const std::string_view> take() {
    used_ = 0;
    return {parts_.data(), std::exchange(count_, 0)};
  }

 private:
  std::size_t framing() const { return chunked_ ? kSizeLine : 0; }

  const bool chunked_;
  std::array<std::string_view, kParts> parts_;
  std::size_t count_ = 0;
  platform::PooledBuffer<kRoom> room_;
  std::size_t used_ = 0;
};

// Puts the head and the body on the wire: the head and small pieces in one
// write, a file range too big for the room by the zero-copy call (what was
// gathered before it goes first, with "more follows"). A file that ends
// before its range does cuts the body there; what came of it is still sent.
platform::Awaitable<Sent> sendReply(Transport& io, ResponseSink& reply, std::string_view head) {
  const bool chunked = reply.chunked();
  Gather g(chunked);
  g.add(head);
  bool cut = false;
  BodyPieces batch;
  for (bool more = true; more && !cut;) {
    batch.clear();
    more = reply.nextPieces(batch);
    for (const BodyPiece& piece : batch.pieces()) {
      assert(piece.size() > 0);  // an empty chunk would end a chunked body
      if (piece.size() <= 0) continue;
      const bool readIn = piece.file != nullptr && g.small(piece.count);
      if (!g.fits(readIn ? piece.count : 0)) {
        const std::error_code ec = co_await io.write(g.take(), true);
        if (ec) co_return Sent{true, false};
      }
      if (chunked) g.addChunkSize(piece.size());
      if (piece.file == nullptr) {
        g.add(piece.bytes);
      } else if (readIn) {
        cut = g.addFrom(*piece.file, piece.offset, piece.count) < piece.count;
      } else {
        const std::error_code ec = co_await io.write(g.take(), true);
        if (ec) co_return Sent{true, false};
        const SendResult r = co_await io.sendFile(*piece.file, piece.offset, piece.count);
        if (r.error) co_return Sent{true, false};
        cut = r.sent < piece.count;
      }
      if (cut) break;
      if (chunked) g.add("\r\n");
    }
    // The next batch may reuse what this one points to.
    if (more && !cut) {
      const std::error_code ec = co_await io.write(g.take(), true);
      if (ec) co_return Sent{true, false};
    }
  }
  if (chunked && !cut) g.add(kLastChunk);
  if (g.empty()) co_return Sent{false, cut};
  const std::error_code ec = co_await io.write(g.take(), false);
  co_return Sent{static_cast<bool>(ec), cut};
}

// After the reply: a request body not read to its end is left alone when
// the connection closes anyway and the body's length is known; otherwise up
// to kDrainLimit of it is read and thrown away, so that closing does not
// make the system reset the connection before the peer has the reply.
platform::Awaitable<BodyEnd> finishRequestBody(RequestBody& body, const RequestInfo& request, bool continueExpected,
                                           const ResponseSink& reply) {
  if (body.atEnd()) co_return BodyEnd::read;
  // A peer that waits for our word before it sends the body may never send it.
  if (continueExpected && !body.everRead()) co_return BodyEnd::abandoned;
  if (reply.bodyLimitHit()) co_return BodyEnd::abandoned;
  if (body.kind() == BodyKind::length) {
    if (request.closeRequested) co_return BodyEnd::leftAlone;
    if (body.remaining() > kDrainLimit) co_return BodyEnd::abandoned;
  }
  std::error_code ec;
  const std::int64_t n = co_await body.discard(kDrainLimit, ec);
  if (ec) co_return BodyEnd::failed;
  if (!body.atEnd() && n >= kDrainLimit) co_return BodyEnd::abandoned;
  co_return body.atEnd() ? BodyEnd::read : BodyEnd::leftAlone;
}

// Whether the connection takes another request (RFC 9112 section 9.3), and
// if not, how it ends: gracefully when request bytes may be left unread,
// so that they do not make the system reset the connection before the peer
// has read the reply.
After keepOrClose(const ResponseSink& reply, const Sent& sent, BodyEnd bodyEnd, bool ambiguousFraming) {
  const bool keep = !reply.closeWhenDone() && !reply.shortOfDeclaredLength() && !sent.writeFailed &&
                    !sent.bodyCut && bodyEnd == BodyEnd::read;
  if (keep) return After::keep;
  if (reply.bodyLimitHit() || bodyEnd == BodyEnd::abandoned || ambiguousFraming) return After::closeGracefully;
  return After::close;
}

// The exception's type (demangled) and description. The type is read while
// the exception is being handled again, so this works outside the original
// catch block too.
std::string describeException(std::exception_ptr e, std::string& type) {
  auto currentType = [&type] {
    type = "unknown";
    if (const std::type_info* t = abi::__cxa_current_exception_type()) {
      int status = 0;
      char* d = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
      type = (status == 0 && d) ? d : t->name();
      std::free(d);
    }
  };
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    currentType();
    return x.what();
  } catch (...) {
    currentType();
    return "unknown failure";
  }
}

std::string requestLineOf(const RequestInfo& r) {
  std::string line;
  line.reserve(r.method.size() + std::min<std::size_t>(r.target.size(), 1024) + r.proto.size() + 2);
  line.append(r.method).append(" ").append(std::string_view(r.target).substr(0, 1024)).append(" ").append(r.proto);
  return line;
}

void logPanic(const Transport& io, const RequestInfo* request, std::exception_ptr failure) noexcept {
  constexpr std::size_t kMaxTrace = 65536;
  try {
    std::string type;
    const std::string what = describeException(failure, type);
    std::string trace = "exception of type " + type + "\nwhile serving: ";
    if (request) trace += requestLineOf(*request);
    trace += "\n";
    if (trace.size() > kMaxTrace) trace.resize(kMaxTrace);
    ServiceLog::print("http: panic serving " + io.peer() + ": " + what + "\n" + trace);
  } catch (...) {
    // Out of memory even for the line: the failure goes unlogged, and only
    // its connection ends.
  }
}

}  // namespace

}  // namespace sitebox::http
