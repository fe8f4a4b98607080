// The end of a connection that the server closes while its peer may still
// be sending (RFC 9112 section 9.6). Closing a socket with bytes unread makes
// the system reset the connection, which destroys what of the reply the peer
// has not read yet, and makes many clients drop what they already have. So
// the sending side is shut first (the peer sees the end of the reply), and
// what still arrives is read and thrown away until the peer ends its stream;
// a peer that does not is let go once the reply has been delivered and then
// nothing has come for kLingerQuiet, or kLingerMost or kLingerBytes after the
// delivery in all. Until the reply is delivered no bound runs: a reply is
// never cut for a time limit while the peer still takes it.
//
// One LingeringCloses serves the connections of one worker thread. A
// lingering connection holds its socket and a few counts here, and nothing
// else: no request, reply, file or buffer. One timer per worker looks after
// the bounds, so that a connection whose peer ends its stream at once costs
// no timer of its own.
#pragma once

#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <list>

#include "platform/awaitable.h"
#include "platform/socket.h"

namespace sitebox::http {

inline constexpr std::chrono::milliseconds kLingerQuiet{500};
inline constexpr std::chrono::milliseconds kLingerMost{2000};
inline constexpr std::int64_t kLingerBytes = 1024 * 1024;

class LingeringCloses {
 public:
  // How often the bounds are looked at: they hold within this.
  static constexpr std::chrono::milliseconds kTick{100};

  explicit LingeringCloses(platform::Executor executor) : ticker_(executor) {}
  LingeringCloses(const LingeringCloses&) = delete;
  LingeringCloses& operator=(const LingeringCloses&) = delete;

  // Shuts the sending side of `socket`, reads and throws away what arrives,
  // and closes it when the peer ends its stream or a bound is reached. Runs
  // on the thread of the sockets' io_context.
  void add(platform::Socket socket);
  // Connections still lingering.
  std::size_t size() const { return entries_.size(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    explicit Entry(platform::Socket s) : socket(std::move(s)) {}
    platform::Socket socket;
    bool delivered = false;
    Clock::time_point deliveredAt, lastHeard;  // once delivered
    std::int64_t thrownAway = 0;               // since the delivery
  };
  using Place = std::list<Entry>::iterator;

  // An entry leaves the list only here, from its one pending wait: a bound
  // closes the socket, which ends that wait.
  void waitForBytes(Place entry);
  void arrived(Place entry, std::error_code ec);
  void finish(Place entry);
  void tick();
  void tickLater();

  std::list<Entry> entries_;
  asio::steady_timer ticker_;
  bool ticking_ = false;
};

}  // namespace sitebox::http
