#include "http/connection.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <asio/experimental/as_tuple.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <typeinfo>
#include <vector>

#include "platform/buffer_pool.h"
#include "platform/ready_read.h"
#include "http/request_body.h"
#include "http/request_reader.h"
#include "http/response_head.h"
#include "http/response_sink.h"
#include "http/service_log.h"
#include "http/transport.h"
#include "platform/socket_send.h"

namespace sitebox::http {

namespace {

using asio::ip::tcp;
using platform::Socket;
constexpr auto kUse = asio::use_awaitable;
constexpr std::size_t kInputSize = 4096;
constexpr std::size_t kMaxTrace = 65536;
constexpr int kWritesPerTurn = 4;

bool wouldBlock(const std::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted;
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

#ifndef SITEBOX_HAS_READY_READ
// Room for one asynchronous operation inside the object that waits on it.
struct OpSlot {
  alignas(void*) unsigned char bytes[platform::kSocketWaitOpSize];
};

// Puts an operation in its OpSlot when it fits there (and the slot is free),
// else on the heap.
template <class T>
struct OpSlotAllocator {
  using value_type = T;
  OpSlot* slot;
  bool* used;  // kept apart from the slot, where it would cost a word of padding
  OpSlotAllocator(OpSlot* s, bool* u) noexcept : slot(s), used(u) {}
  template <class U>
  OpSlotAllocator(const OpSlotAllocator<U>& other) noexcept : slot(other.slot), used(other.used) {}
  T* allocate(std::size_t n) {
    if constexpr (sizeof(T) <= sizeof(OpSlot::bytes) && alignof(T) <= alignof(void*)) {
      if (n == 1 && !*used) {
        *used = true;
        return reinterpret_cast<T*>(slot->bytes);
      }
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    if (static_cast<void*>(p) == static_cast<void*>(slot->bytes)) {
      *used = false;
      return;
    }
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const OpSlotAllocator<U>& other) const noexcept {
    return slot == other.slot;
  }
};
#endif

// One connection is both the byte source of its requests and the transport
// of its replies. Most connections sit idle most of the time, so an idle one
// is kept small: this object (it owns itself) and one pending wait on the
// socket, with no coroutine frames and no buffer. Bytes arriving start a busy
// period, a coroutine that serves every request they bring and ends once the
// input is used up.
class Connection final {
 public:
  Connection(Socket socket, std::shared_ptr<Handler> handler)
      : socket_(std::move(socket)),
        handler_(std::move(handler))
#ifdef SITEBOX_HAS_READY_READ
        ,
        idleRead_(this)
#endif
  {
    std::error_code ec;
    // Reads and writes are first tried at once (see fill and write).
    socket_.non_blocking(true, ec);
    // The service listens on an IPv4 address, so every peer has one: kept
    // as numbers, it is written out (by hand, cheaply) only for a request.
    const tcp::endpoint peer = socket_.remote_endpoint(ec);
    if (!ec && peer.address().is_v4()) {
      peerAddress_ = peer.address().to_v4().to_uint();
      peerPort_ = peer.port();
      peerKnown_ = true;
    }
  }

  Socket::executor_type executor() { return socket_.get_executor(); }
  // The first wait. Runs on the socket's thread.
  void start() { waitForBytes(false); }

  // Transport: the socket.
  asio::awaitable<std::error_code> write(std::span<const std::string_view> parts, bool more);
  bool writeNow(std::span<const std::string_view> parts, bool more, std::size_t& sent, std::error_code& error);
  asio::awaitable<SendResult> sendFile(platform::File& file, std::int64_t offset, std::int64_t count);

  // ByteSource: the input buffer over the socket.
  std::string_view buffered() {
    return begin_ == end_ ? std::string_view() : std::string_view(input_.data() + begin_, end_ - begin_);
  }
  void consume(std::size_t n) {
    begin_ = static_cast<std::uint16_t>(begin_ + n);
    if (begin_ == end_) begin_ = end_ = 0;
  }
  asio::awaitable<std::error_code> fill(bool& eof);
  // What fill() settles without waiting: the end of the stream, an earlier
  // failure, a used-up head budget, or reading bytes the event loop has just
  // reported. False when fill() has to wait.
  bool fillNow(bool& eof, std::error_code& ec);

  void logPanic(std::exception_ptr e);
  // The peer's address and port ("127.0.0.1:50000"), empty when unknown.
  std::string remote() const;

 private:
  // What only a busy period needs; it lives in its runner's frame.
  struct Busy {
    const RequestInfo* serving = nullptr;  // the request being answered, for the failure trace
    std::string requestLine;               // its line, once a failure has left the request behind
    asio::cancellation_signal watchCancel;
  };

#ifdef SITEBOX_HAS_READY_READ
  // The idle wait reads the bytes it waits for.
  friend class platform::ReadyRead<Connection>;
  Socket& socket() { return socket_; }
  std::span<char> readRoom() { return {input_.data() + end_, makeRoom()}; }
  void nothingRead() { releaseIdleBuffer(); }
  void bytesRead(std::error_code ec, std::size_t n, bool more);
#else
  // The idle wait's handler. Its operation lives in the connection's slot:
  // Asio's per-thread recycling would otherwise hand it whatever larger
  // block was freed last, and every idle connection would keep one.
  struct IdleWait {
    Connection* c;
    using allocator_type = OpSlotAllocator<void>;
    allocator_type get_allocator() const noexcept {
      return allocator_type(&c->idleWaitSlot_, &c->idleWaitSlotUsed_);
    }
    void operator()(std::error_code ec) const { c->bytesArrived(ec); }
  };
  void bytesArrived(std::error_code ec);
#endif

  class Runners;
  // Runs busy periods one after another, each of a connection whose bytes
  // have just arrived, resting in between among its context's runners. A
  // busy period serves what those bytes bring; it ends when the connection
  // is idle again (it stays open) or ends.
  static asio::awaitable<void> runBusyPeriods(Connection* c, Runners& runners);

  // `again`: the connection has been served before (and the wait may read at once).
  void waitForBytes(bool again = true);
  // Serves the bytes that have come, on a runner.
  void serve();
  void busyEnded(bool keep);
  void end();
  // Room at the end of the input buffer for the next read, within the head budget.
  std::size_t makeRoom();
  // Accounts for a read of `n` bytes that ended with `ec`.
  std::error_code tookBytes(std::size_t n, std::error_code ec, bool& eof);
  // Gives the parser what is buffered; needMore when that is not enough.
  RequestHeadParser::Status feedBuffered(RequestHeadParser& parser);
  asio::awaitable<RequestHeadParser::Status> readHead(RequestHeadParser& parser);
  // Whether a next request is coming, when that is known without waiting;
  // waitForNextRequest finds it out when it is not.
  std::optional<bool> nextRequestNow();
  asio::awaitable<bool> waitForNextRequest();
  asio::awaitable<void> closeGracefully();
  asio::awaitable<void> optionsStar(const RequestInfo& request, ResponseSink& sink, RequestBody& body);
  void startWatch();
  void startWatchIfWanted() {
    if (watchWanted_ && !watching_) startWatch();
  }
  asio::awaitable<void> stopWatch();
  void releaseIdleBuffer() {
    if (begin_ == end_ && !watching_) input_.release();
  }

  Socket socket_;
  std::shared_ptr<Handler> handler_;
  Busy* busy_ = nullptr;  // while a busy period runs
  platform::PooledBuffer<kInputSize> input_;
#ifdef SITEBOX_HAS_READY_READ
  platform::ReadyRead<Connection> idleRead_;
#else
  OpSlot idleWaitSlot_;
  bool idleWaitSlotUsed_ = false;
#endif
  std::uint32_t peerAddress_ = 0;
  std::uint16_t peerPort_ = 0;
  std::uint16_t begin_ = 0, end_ = 0;  // within the input buffer
  std::int32_t budget_ = -1;           // -1: unlimited
  bool peerKnown_ = false;
  bool previousWasPost_ = false;
  bool servedAny_ = false;
  bool eof_ = false;
  bool readFailed_ = false;
  bool cancelled_ = false;
  bool watching_ = false;
  bool watchWanted_ = false;
  bool knownReadable_ = false;  // an idle wait just saw bytes arrive
  std::uint8_t writesLeft_ = kWritesPerTurn;  // writes tried at once before the next turn round the event loop
};

// The connection seen as the byte source of a request and the transport of
// its reply. It lives only while a request is served, so idle connections
// carry no interface pointers.
class Io final : public ByteSource, public Transport {
 public:
  explicit Io(Connection& c) : c_(c) {}
  std::string_view buffered() override { return c_.buffered(); }
  void consume(std::size_t n) override { c_.consume(n); }
  asio::awaitable<std::error_code> fill(bool& eof) override { return c_.fill(eof); }
  asio::awaitable<std::error_code> write(std::span<const std::string_view> parts, bool more) override {
    return c_.write(parts, more);
  }
  bool writeNow(std::span<const std::string_view> parts, bool more, std::size_t& sent,
                std::error_code& error) override {
    return c_.writeNow(parts, more, sent, error);
  }
  asio::awaitable<SendResult> sendFile(platform::File& file, std::int64_t offset, std::int64_t count) override {
    return c_.sendFile(file, offset, count);
  }

 private:
  Connection& c_;
};

bool Connection::fillNow(bool& eof, std::error_code& ec) {
  eof = false;
  ec.clear();
  if (eof_) {
    eof = true;
    return true;
  }
  if (readFailed_) {
    ec = asio::error::connection_reset;
    return true;
  }
  if (budget_ == 0) {
    eof = true;  // the head budget is used up: reads see the end of the stream
    return true;
  }
  if (!knownReadable_) return false;
  // The event loop has just reported bytes, so this connection has had its
  // turn: read them at once rather than through another trip round the loop.
  knownReadable_ = false;
  writesLeft_ = kWritesPerTurn;
  const std::size_t room = makeRoom();
  std::error_code readError;
  const std::size_t n = socket_.read_some(asio::buffer(input_.data() + end_, room), readError);
  if (wouldBlock(readError)) return false;
  ec = tookBytes(n, readError, eof);
  return true;
}

asio::awaitable<std::error_code> Connection::fill(bool& eof) {
  std::error_code ec;
  if (fillNow(eof, ec)) co_return ec;
  if (!input_.held()) {
    // Idle connections hold no buffer: take one once bytes are there.
    co_await socket_.async_wait(tcp::socket::wait_read, asio::redirect_error(kUse, ec));
    if (ec) {
      readFailed_ = true;
      co_return ec;
    }
    knownReadable_ = true;
    if (fillNow(eof, ec)) co_return ec;
  }
  const std::size_t room = makeRoom();
  const std::size_t n =
      co_await socket_.async_read_some(asio::buffer(input_.data() + end_, room), asio::redirect_error(kUse, ec));
  writesLeft_ = kWritesPerTurn;
  co_return tookBytes(n, ec, eof);
}

std::size_t Connection::makeRoom() {
  char* buf = input_.data();
  if (end_ == kInputSize && begin_ > 0) {
    std::memmove(buf, buf + begin_, end_ - begin_);
    end_ = static_cast<std::uint16_t>(end_ - begin_);
    begin_ = 0;
  } else if (begin_ == end_) {
    begin_ = end_ = 0;
  }
  std::size_t room = kInputSize - end_;
  if (budget_ > 0 && static_cast<std::int64_t>(room) > budget_) room = static_cast<std::size_t>(budget_);
  return room;
}

std::error_code Connection::tookBytes(std::size_t n, std::error_code ec, bool& eof) {
  end_ = static_cast<std::uint16_t>(end_ + n);
  if (budget_ > 0) budget_ -= static_cast<std::int32_t>(n);
  if (ec == asio::error::eof) {
    eof_ = true;
    eof = n == 0;
    return std::error_code{};
  }
  if (ec) {
    readFailed_ = true;
    return ec;
  }
  return std::error_code{};
}

// The parts that hold bytes, as socket buffers; gives how many.
std::size_t toBuffers(std::span<const std::string_view> parts, std::array<asio::const_buffer, 8>& bufs) {
  std::size_t n = 0;
  for (std::string_view p : parts)
    if (!p.empty() && n < bufs.size()) bufs[n++] = asio::buffer(p.data(), p.size());
  return n;
}

bool Connection::writeNow(std::span<const std::string_view> parts, bool more, std::size_t& sent,
                          std::error_code& error) {
  startWatchIfWanted();
  sent = 0;
  error.clear();
  std::array<asio::const_buffer, 8> bufs;
  const std::size_t n = toBuffers(parts, bufs);
  if (n == 0) return true;
  const std::size_t total = asio::buffer_size(std::span<const asio::const_buffer>(bufs.data(), n));
  // A small reply fits the socket's send buffer: sent at once, it needs no
  // trip through the event loop. A connection that goes on writing still
  // gives the others on its thread their turn every few writes.
  if (writesLeft_ == 0) return false;
  --writesLeft_;
  std::error_code ec;
  const int flags = more ? platform::moreDataFlag() : 0;
  const std::size_t took = socket_.send(std::span<asio::const_buffer>(bufs.data(), n), flags, ec);
  if (ec && !wouldBlock(ec)) {
    error = ec;
    return true;
  }
  if (!ec) sent = took;
  if (sent == total) return true;
  writesLeft_ = 0;  // the socket is full: the rest waits for it
  return false;
}

asio::awaitable<std::error_code> Connection::write(std::span<const std::string_view> parts, bool more) {
  std::size_t sent = 0;
  std::error_code ec;
  if (writeNow(parts, more, sent, ec)) co_return ec;
  std::array<asio::const_buffer, 8> bufs;
  const std::size_t n = toBuffers(parts, bufs);
  std::size_t first = 0;
  auto advance = [&](std::size_t done) {
    while (first < n && done >= bufs[first].size()) done -= bufs[first++].size();
    if (first < n) bufs[first] += done;
  };
  advance(sent);
  const int flags = more ? platform::moreDataFlag() : 0;
  while (first < n) {
    const std::size_t took = co_await socket_.async_send(std::span<asio::const_buffer>(bufs.data() + first, n - first),
                                                         flags, asio::redirect_error(kUse, ec));
    writesLeft_ = kWritesPerTurn;
    if (ec) co_return ec;
    advance(took);
  }
  co_return std::error_code{};
}

asio::awaitable<SendResult> Connection::sendFile(platform::File& file, std::int64_t offset, std::int64_t count) {
  startWatchIfWanted();
  const platform::FileSendResult r = co_await platform::sendFileToSocket(socket_, file, offset, count);
  co_return SendResult{r.sent, r.error};
}

RequestHeadParser::Status Connection::feedBuffered(RequestHeadParser& parser) {
  if (begin_ == end_) return RequestHeadParser::Status::needMore;
  std::size_t used = 0;
  const RequestHeadParser::Status st = parser.feed(buffered(), used, budget_ == 0);
  consume(used);
  return st;
}

asio::awaitable<RequestHeadParser::Status> Connection::readHead(RequestHeadParser& parser) {
  while (true) {
    bool eof = false;
    const std::error_code ec = co_await fill(eof);
    if (ec) co_return parser.readFailed(budget_ == 0);
    if (eof) co_return parser.end(budget_ == 0);
    const RequestHeadParser::Status st = feedBuffered(parser);
    if (st != RequestHeadParser::Status::needMore) co_return st;
  }
}

std::optional<bool> Connection::nextRequestNow() {
  // The next request is read once four of its bytes are here; there is no
  // idle time limit.
  while (end_ - begin_ < 4) {
    bool eof = false;
    std::error_code ec;
    if (!fillNow(eof, ec)) return std::nullopt;
    if (ec || eof || eof_) return end_ - begin_ >= 4;
  }
  return true;
}

asio::awaitable<bool> Connection::waitForNextRequest() {
  while (end_ - begin_ < 4) {
    bool eof = false;
    const std::error_code ec = co_await fill(eof);
    if (ec || eof || eof_) co_return end_ - begin_ >= 4;
  }
  co_return true;
}

asio::awaitable<void> Connection::closeGracefully() {
  // Half-close so the peer sees the end of the reply, then give it time to
  // read it before unread request bytes make the system reset the connection.
  std::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer t(socket_.get_executor(), std::chrono::milliseconds(500));
  co_await t.async_wait(asio::experimental::as_tuple(kUse));
  socket_.close(ec);
}

asio::awaitable<void> Connection::optionsStar(const RequestInfo& request, ResponseSink& sink, RequestBody& body) {
  sink.header().set("Content-Length", "0");
  if (request.contentLength != 0) {
    platform::PooledBuffer<kInputSize> scratch;
    bool end = false;
    std::error_code ec;
    std::size_t total = 0;
    while (total < kInputSize && !end && !ec) total += co_await body.read(scratch.data(), kInputSize - total, end, ec);
  }
}

void Connection::startWatch() {
  // While the handler runs, one read stays pending: a byte that arrives is
  // kept for the next request; the end of the stream or a failure raises
  // `cancelled`. It is started before the handler's first socket I/O: until
  // then the handler has not let go of the thread, so no event could have
  // been seen anyway, and a small reply costs no extra read and cancel.
  if (eof_ || readFailed_) return;
  char* buf = input_.data();
  if (begin_ > 0 && begin_ == end_) begin_ = end_ = 0;
  if (end_ == kInputSize) return;
  watching_ = true;
  socket_.async_read_some(asio::buffer(buf + end_, kInputSize - end_),
                          asio::bind_cancellation_slot(busy_->watchCancel.slot(), [this](std::error_code ec, std::size_t n) {
                            watching_ = false;
                            end_ = static_cast<std::uint16_t>(end_ + n);
                            if (ec == asio::error::eof) {
                              eof_ = true;
                              cancelled_ = true;
                            } else if (ec && ec != asio::error::operation_aborted) {
                              readFailed_ = true;
                              cancelled_ = true;
                            }
                          }));
}

asio::awaitable<void> Connection::stopWatch() {
  watchWanted_ = false;
  if (!watching_) co_return;
  // The cancelled read completes through the queue of this thread; going
  // round that queue lets it run (and keep any byte it received).
  busy_->watchCancel.emit(asio::cancellation_type::terminal);
  while (watching_) co_await asio::post(socket_.get_executor(), kUse);
}

std::string Connection::remote() const {
  if (!peerKnown_) return std::string();
  char text[24];  // "255.255.255.255:65535"
  char* p = text;
  // Each number gets exactly the room its largest value needs.
  for (int shift = 24; shift >= 0; shift -= 8) {
    p = std::to_chars(p, p + 3, (peerAddress_ >> shift) & 0xff).ptr;
    *p++ = shift != 0 ? '.' : ':';
  }
  p = std::to_chars(p, p + 5, peerPort_).ptr;
  return std::string(text, static_cast<std::size_t>(p - text));
}

void Connection::logPanic(std::exception_ptr e) {
  std::string type;
  const std::string what = describeException(e, type);
  std::string line;
  if (busy_ != nullptr) line = busy_->serving != nullptr ? requestLineOf(*busy_->serving) : busy_->requestLine;
  std::string trace = "exception of type " + type + "\nwhile serving: " + line + "\n";
  if (trace.size() > kMaxTrace) trace.resize(kMaxTrace);
  ServiceLog::print("http: panic serving " + remote() + ": " + what + "\n" + trace);
}

// Starting a coroutine (and handing its result back through the event
// loop) costs more than the whole work of a small reply, so a busy period
// runs on a coroutine kept from an earlier one whenever one is resting.
// Each io_context keeps its own; each is run by a single thread, so the
// resting ones are only ever touched from there.
class Connection::Runners final : public asio::execution_context::service {
 public:
  using Resume = asio::async_result<asio::use_awaitable_t<>, void(Connection*)>::handler_type;
  static constexpr std::size_t kKeep = 1024;  // what a burst leaves behind is bounded
  static inline asio::execution_context::id id;

  explicit Runners(asio::execution_context& context)
      : service(context)
#ifdef SITEBOX_HAS_READY_READ
        ,
        reactor_(asio::use_service<platform::Reactor>(context))
#endif
  {
  }
  ~Runners() override { generation_.fetch_add(1, std::memory_order_release); }

  static Runners& of(asio::io_context& context) {
    // Looking the service up takes a lock; the thread remembers it, unless a
    // context has gone since (tests make and destroy contexts).
    thread_local asio::io_context* known = nullptr;
    thread_local Runners* runners = nullptr;
    thread_local unsigned seen = 0;
    const unsigned now = generation_.load(std::memory_order_acquire);
    if (known != &context || seen != now) {
      runners = &asio::use_service<Runners>(context);
      known = &context;
      seen = now;
    }
    return *runners;
  }

  // Hands `c` to a resting runner, which serves it before this returns;
  // false when none rests.
  bool resumeWith(Connection* c) {
    if (resting_.empty()) return false;
    Resume r = std::move(resting_.back());
    resting_.pop_back();
    std::move(r)(c);
    return true;
  }

  bool full() const { return resting_.size() >= kKeep; }
#ifdef SITEBOX_HAS_READY_READ
  platform::Reactor& reactor() { return reactor_; }
#endif
  // Rests until resumeWith gives the next connection to serve.
  asio::awaitable<Connection*> rest() {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(Connection*)>(
        [this](Resume r) { resting_.push_back(std::move(r)); }, asio::use_awaitable);
  }

 private:
  void shutdown() override { resting_.clear(); }

  static inline std::atomic<unsigned> generation_{0};
  std::vector<Resume> resting_;
#ifdef SITEBOX_HAS_READY_READ
  platform::Reactor& reactor_;
#endif
};

asio::awaitable<void> Connection::runBusyPeriods(Connection* c, Runners& runners) {
  while (c != nullptr) {
    Busy busy;
    c->busy_ = &busy;
    bool keep = false;
    std::exception_ptr failure;
    try {
      // One request a turn, read and answered here rather than in a
      // coroutine of its own; `break` ends the connection. The first request
      // is read whatever its first bytes, a later one once four of its bytes
      // are here.
      for (bool first = true;; first = false) {
        if (!first && c->begin_ == c->end_ && !c->eof_ && !c->readFailed_) {
          keep = true;  // idle: the bytes that came are used up
          break;
        }
        if (!first || c->servedAny_) {
          const std::optional<bool> known = c->nextRequestNow();
          if (!(known ? *known : co_await c->waitForNextRequest())) break;
        }
        c->servedAny_ = true;

        // The parser holds the request, in a pooled block of its own.
        const platform::PooledObject<RequestHeadParser> pooledParser(c->previousWasPost_);
        RequestHeadParser& parser = *pooledParser;
        // The head has usually come whole with the bytes already read. Those
        // count against its budget: when the head is not whole in them, they
        // are all its own.
        c->budget_ = static_cast<std::int32_t>(kHeadBudget) - (c->end_ - c->begin_);
        RequestHeadParser::Status st = c->feedBuffered(parser);
        if (st == RequestHeadParser::Status::needMore) st = co_await c->readHead(parser);
        c->budget_ = -1;
        if (st != RequestHeadParser::Status::done) {
          const ReadFailure f = parser.failure();
          if (f.kind != ReadFailureKind::peerGone) {
            const std::string reply = cannedReply(f);
            const std::string_view part[] = {reply};
            co_await c->write(part, false);
            if (f.kind == ReadFailureKind::headerTooLarge) co_await c->closeGracefully();
          }
          break;
        }
        RequestInfo& req = parser.request();
        req.remoteAddress = c->remote();
        c->previousWasPost_ = req.method == "POST";
        // The failure trace names the request; the line is written out only for a failure.
        struct Serving {
          Connection& c;
          const RequestInfo& r;
          const int failures = std::uncaught_exceptions();
          Serving(Connection& conn, const RequestInfo& request) : c(conn), r(request) { c.busy_->serving = &r; }
          ~Serving() {
            if (std::uncaught_exceptions() > failures) c.busy_->requestLine = requestLineOf(r);  // for the trace
            c.busy_->serving = nullptr;
          }
        } serving(*c, req);
        c->cancelled_ = false;
        req.cancelFlag = &c->cancelled_;
        Io io(*c);
        RequestBody body(parser.bodyKind(), req.contentLength, &io);
        ResponseSink sink(req, io, body);
        if (parser.closeAfterReply() || parser.isHttp2Preface()) sink.forceClose();

        const std::string_view expect = req.header.get("Expect");
        bool refuse = false;
        if (hasToken(expect, "100-continue")) {
          if (req.atLeast(1, 1) && req.contentLength != 0) body.expectContinue(&sink);
        } else if (!expect.empty()) {
          refuse = true;  // RFC 9110 section 10.1.1: an expectation we cannot meet
        }
        std::exception_ptr handlerFailure;
        if (refuse) {
          sink.header().set("Connection", "close");
          sink.writeStatus(417);
        } else {
          c->watchWanted_ = body.atEnd();
          try {
            if (req.target == "*" && req.method == "OPTIONS") {
              co_await c->optionsStar(req, sink, body);
            } else {
              co_await c->handler_->serve(req, sink);
            }
          } catch (...) {
            handlerFailure = std::current_exception();
          }
          c->watchWanted_ = false;
          if (c->watching_) co_await c->stopWatch();
        }
        c->cancelled_ = true;
        if (handlerFailure) {
          c->logPanic(handlerFailure);
          break;
        }
        if (!sink.completeNow()) co_await sink.complete();
        if (refuse || !sink.reusable() || c->readFailed_) {
          if (sink.closeGracefully() || parser.closeAfterReply()) co_await c->closeGracefully();
          break;
        }
        c->releaseIdleBuffer();
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // Logged here, while the failed request's line is still in `busy`.
    if (failure) c->logPanic(failure);
    c->busyEnded(keep);
    if (runners.full()) break;
    c = co_await runners.rest();
  }
}

#ifdef SITEBOX_HAS_READY_READ
void Connection::waitForBytes(bool again) {
  // A new connection's first bytes are left to the reactor to report: a burst
  // of new connections would otherwise each hold a buffer with them until the
  // queue reaches its completion.
  idleRead_.start(Runners::of(socket_.get_executor().context()).reactor(), again);
}

void Connection::bytesRead(std::error_code ec, std::size_t n, bool more) {
  bool eof = false;
  // A failed read is handled as any other: the first request's fails, a later one just ends.
  tookBytes(n, ec, eof);
  knownReadable_ = more && !ec;
  writesLeft_ = kWritesPerTurn;
  serve();
}
#else
void Connection::waitForBytes(bool) {
  socket_.async_wait(Socket::wait_read, IdleWait{this});
}

void Connection::bytesArrived(std::error_code ec) {
  if (ec) {
    // Before the first request a failed wait is the first read failing,
    // answered as such; later it just ends the connection.
    if (servedAny_) return end();
    readFailed_ = true;
  }
  knownReadable_ = !ec;
  serve();
}
#endif

void Connection::serve() {
  Runners& runners = Runners::of(socket_.get_executor().context());
  if (runners.resumeWith(this)) return;
  // Only running out of memory escapes a runner; its connection is lost
  // with it, the thread and the other connections go on.
  asio::co_spawn(socket_.get_executor(), runBusyPeriods(this, runners), [](std::exception_ptr) {});
}

void Connection::busyEnded(bool keep) {
  busy_ = nullptr;
  if (keep) return waitForBytes();
  end();
}

// How many connections each io_context serves, for the acceptor's choice.
class OpenConnections final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit OpenConnections(asio::execution_context& context) : service(context) {}
  std::atomic<std::size_t> count{0};

 private:
  void shutdown() override {}
};

void Connection::end() {
  std::error_code ec;
  socket_.close(ec);
  asio::use_service<OpenConnections>(socket_.get_executor().context()).count.fetch_sub(1, std::memory_order_relaxed);
  delete this;
}


}  // namespace

std::size_t openConnections(asio::io_context& context) {
  return asio::use_service<OpenConnections>(context).count.load(std::memory_order_relaxed);
}

void startConnection(Socket socket, std::shared_ptr<Handler> handler) {
  asio::use_service<OpenConnections>(socket.get_executor().context()).count.fetch_add(1, std::memory_order_relaxed);
  auto* conn = new Connection(std::move(socket), std::move(handler));
  asio::post(conn->executor(), [conn] { conn->start(); });
}

}  // namespace sitebox::http
