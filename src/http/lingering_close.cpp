#include "http/lingering_close.h"

#include <asio/error.hpp>
#include <exception>

#include "platform/buffer_pool.h"
#include "platform/socket_send.h"

namespace sitebox::http {

namespace {

// What arrives is read in pieces this large, as long as there is some,
// before the next wait: a peer still sending a big body is drained at the
// speed it sends, not a wait per few kilobytes.
constexpr std::size_t kDrainRoom = 64 * 1024;

}  // namespace

void LingeringCloses::add(platform::Socket socket) {
  std::error_code ec;
  socket.shutdown(platform::Socket::shutdown_send, ec);
  // A socket that cannot be shut (the peer reset it) has nothing left to protect.
  if (ec) return;  // closed as it goes
  entries_.emplace_back(std::move(socket));
  const Place entry = std::prev(entries_.end());
  if (!ticking_) tickLater();
  waitForBytes(entry);
}

void LingeringCloses::waitForBytes(Place entry) {
  try {
    entry->socket.async_wait(platform::Socket::wait_read, [this, entry](std::error_code ec) { arrived(entry, ec); });
  } catch (const std::exception&) {
    finish(entry);  // out of memory: the socket closes at once
  }
}

void LingeringCloses::arrived(Place entry, std::error_code ec) {
  // Closed by a bound, or the connection failed.
  if (ec || !entry->socket.is_open()) return finish(entry);
  // One drain runs at a time on a thread: it keeps one such room.
  platform::PooledBuffer<kDrainRoom, kDrainRoom> room;
  // At most kLingerBytes a turn, then the others on this thread go first.
  for (std::int64_t read = 0; read < kLingerBytes;) {
    const std::size_t n = entry->socket.read_some(asio::buffer(room.data(), room.size), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted) break;
    if (ec) return finish(entry);  // the peer ended its stream, or the connection failed
    read += static_cast<std::int64_t>(n);
    if (entry->delivered) {
      entry->lastHeard = Clock::now();
      entry->thrownAway += static_cast<std::int64_t>(n);
      if (entry->thrownAway >= kLingerBytes) return finish(entry);
    }
  }
  waitForBytes(entry);
}

void LingeringCloses::finish(Place entry) {
  std::error_code ignored;
  entry->socket.close(ignored);
  entries_.erase(entry);
}

void LingeringCloses::tick() {
  const Clock::time_point now = Clock::now();
  for (Entry& e : entries_) {
    if (!e.socket.is_open()) continue;  // its wait is ending
    if (!e.delivered) {
      // Where the system cannot tell, the reply counts as delivered from
      // the first look on.
      if (platform::deliveryOf(e.socket) == platform::Delivery::pending) continue;
      e.delivered = true;
      e.deliveredAt = e.lastHeard = now;
      continue;
    }
    if (now - e.lastHeard >= kLingerQuiet || now - e.deliveredAt >= kLingerMost) {
      std::error_code ignored;
      e.socket.close(ignored);  // its pending wait ends, and with it the entry
    }
  }
  ticking_ = false;
  if (!entries_.empty()) tickLater();
}

void LingeringCloses::tickLater() {
  try {
    ticker_.expires_after(kTick);
    ticker_.async_wait([this](std::error_code ec) {
      if (!ec) tick();
    });
    ticking_ = true;
  } catch (const std::exception&) {
    // Out of memory: the next connection to linger tries again.
  }
}

}  // namespace sitebox::http
