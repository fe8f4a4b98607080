// Waiting for an idle connection's next bytes without a system call, where
// Asio's event loop is its epoll reactor (Linux).
//
// Asio's own wait for readability asks the kernel to look at the socket anew
// each time it is queued (an epoll_ctl call for every request of a kept-alive
// connection), because it cannot know whether anything came in since the
// last look. This wait reads the bytes as it completes, and tells the reactor
// when that read has left the socket empty, as Asio's own writes do for a
// full socket: the next wait is then queued with no system call at all, and
// the socket's edge-triggered registration reports whatever comes next by
// itself. The reactor keeps that mark up to date: any readiness it reports
// later clears it, and a wait queued then first tries the read at once.
//
// "Empty" has to cover everything a read would see, not only bytes:
//   - bytes and the end of the stream: the same read asks the kernel how
//     many are left (TCP_INQ, which counts a received end of stream as one);
//   - a reset or failure that came in before the read: the kernel's count
//     leaves it out, so the socket is only called empty when the reactor's
//     report that led to the read showed none (EPOLLERR, EPOLLHUP). One that
//     comes in later is reported anew.
// A read tried at once when the wait is queued has no report, so it never
// calls the socket empty.
//
// This reaches into Asio's detail layer (its reactor operation, the socket's
// registration and the events of the report being handled), checked against
// the Asio version it was written for. Elsewhere SITEBOX_HAS_READY_READ stays
// undefined and callers use async_wait.
#pragma once

#include <asio/version.hpp>

#include "platform/socket_send.h"

#if defined(__linux__) && ASIO_VERSION == 102201 && !defined(ASIO_HAS_IO_URING_AS_DEFAULT)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <asio/detail/reactor.hpp>
#include <asio/detail/reactor_op.hpp>
#include <asio/detail/scheduler_operation.hpp>
#include <asio/error.hpp>
#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>

#define SITEBOX_HAS_READY_READ 1

namespace sitebox::platform {

using Reactor = asio::detail::reactor;

// One pending read of a connection's next bytes, kept inside the connection
// (it is reused for every wait). `Owner` provides, all called on the
// socket's thread:
//   Socket& socket();
//   std::span<char> readRoom();    where the bytes go (it may take a buffer)
//   void nothingRead();            the socket had no bytes after all
//   void bytesRead(std::error_code ec, std::size_t n, bool more);
//                                  the read's outcome; `more` when the socket
//                                  may have more to give at once
template <class Owner>
class ReadyRead final : asio::detail::reactor_op {
 public:
  explicit ReadyRead(Owner* owner) : reactor_op(std::error_code(), &perform, &complete), owner_(owner) {
    // Without it (before Linux 4.18) reads never call the socket empty, and
    // every wait looks at the socket again as Asio's would.
    const int on = 1;
    ::setsockopt(owner_->socket().native_handle(), SOL_TCP, TCP_INQ, &on, sizeof on);
  }
  ReadyRead(const ReadyRead&) = delete;
  ReadyRead& operator=(const ReadyRead&) = delete;

  // Starts the wait; bytesRead follows through the socket's io_context, once.
  // `tryAtOnce`: read at once if bytes may be waiting already (else the
  // reactor is asked to look). A read that succeeds at once completes through
  // the io_context's queue, holding its bytes there.
  void start(Reactor& reactor, bool tryAtOnce) {
    ec_ = std::error_code();
    bytes_transferred_ = 0;
    more_ = false;
    Socket& socket = owner_->socket();
    atOnce_ = true;
    reactor.start_op(Reactor::read_op, socket.native_handle(), Inside::registration(socket), this, false, tryAtOnce);
    atOnce_ = false;
  }

 private:
  // What only Asio's own classes reach: the socket's registration with the
  // reactor (a protected member of the socket, reached through a pointer to
  // it), and the events of the reactor's report being handled, which Asio
  // keeps in the registration, an operation of its scheduler, while it runs
  // the registration's operations.
  struct Inside : Socket, asio::detail::scheduler_operation {
    static Reactor::per_descriptor_data& registration(Socket& s) {
      return (s.*(&Inside::impl_)).get_implementation().reactor_data_;
    }
    static unsigned reportedEvents(Reactor::per_descriptor_data registration) {
      // The operation is a private base of the registration: only this form
      // of cast may convert to it.
      auto* op = (asio::detail::scheduler_operation*)registration;
      return op->*(&Inside::task_result_);
    }
  };

  static status perform(reactor_op* base) {
    auto* self = static_cast<ReadyRead*>(base);
    Socket& socket = self->owner_->socket();
    const std::span<char> room = self->owner_->readRoom();
    iovec part{room.data(), room.size()};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    ssize_t n;
    do {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      n = ::recvmsg(socket.native_handle(), &msg, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        self->owner_->nothingRead();
        return not_done;
      }
      self->ec_ = std::error_code(errno, asio::error::get_system_category());
      return done;
    }
    self->bytes_transferred_ = static_cast<std::size_t>(n);
    if (n == 0) {
      self->ec_ = asio::error::eof;
      return done;
    }
    int left = -1;  // unknown
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_TCP && c->cmsg_type == TCP_CM_INQ) std::memcpy(&left, CMSG_DATA(c), sizeof left);
    }
    if (left < 0) {  // no count: only a read that took all the room may have left more
      self->more_ = static_cast<std::size_t>(n) == room.size();
      return done;
    }
    self->more_ = left != 0;
    if (self->atOnce_) return done;  // no report to tell a reset by
    if (Inside::reportedEvents(Inside::registration(socket)) & (EPOLLERR | EPOLLHUP)) self->more_ = true;
    return self->more_ ? done : done_and_exhausted;
  }

  static void complete(void* owner, asio::detail::operation* base, const std::error_code&, std::size_t) {
    // No owner: the io_context is being destroyed with the wait pending.
    if (owner == nullptr) return;
    auto* self = static_cast<ReadyRead*>(base);
    self->owner_->bytesRead(self->ec_, self->bytes_transferred_, self->more_);
  }

  Owner* owner_;
  bool atOnce_ = false;  // while the wait is being queued: a read now is one tried at once
  bool more_ = false;
};

}  // namespace sitebox::platform

#endif
