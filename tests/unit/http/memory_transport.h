// A connection's transport over memory, with a handler given as a function,
// for tests of the whole request path without a socket. The transport can
// fail the n-th operation of each kind it offers (read, write, file send),
// so that every failure path of the connection is reached.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "http/connection.h"
#include "http/transport.h"
#include "platform/files.h"

namespace sitebox::http::testing {

class MemoryTransport final : public Transport {
 public:
  // What the peer sends, one piece a read (a read takes at most what its
  // buffer has room for); then the end of the stream, unless the peer
  // stays: a connection then waits for more, and the test ends it there.
  // An empty piece is a pause: the read that meets it finds nothing yet
  // (would block), and the wait after it lets the rest come.
  std::vector<std::string> incoming;
  bool peerStays = false;
  // At most this many bytes a write takes at once (0: all it is given);
  // with writesBlock, every other write at once takes nothing (would block).
  std::size_t writeLimit = 0;
  bool writesBlock = false;
  // The operation of each kind, counted from 0, that fails (-1: none). A
  // failed file read sends half the range first.
  int failRead = -1, failWrite = -1, failSendFile = -1, failFileRead = -1;

  // What happened.
  std::string out;
  int reads = 0, writes = 0, fileSends = 0, readWaits = 0, writeWaits = 0;
  bool waitedForRequest = false;  // the peer stayed and the connection, idle, waited on it
  End ended = End::idle;          // how the last busy period left the connection

  ReadResult readNow(std::span<char> into) override {
    if (incoming.empty() && peerStays) return ReadResult{0, asio::error::would_block};
    if (!incoming.empty() && incoming.front().empty()) {
      incoming.erase(incoming.begin());
      return ReadResult{0, asio::error::would_block};
    }
    if (reads++ == failRead) return ReadResult{0, asio::error::connection_reset};
    if (incoming.empty()) return ReadResult{0, asio::error::eof};
    std::string& next = incoming.front();
    const std::size_t n = std::min(into.size(), next.size());
    std::memcpy(into.data(), next.data(), n);
    next.erase(0, n);
    if (next.empty()) incoming.erase(incoming.begin());
    return ReadResult{n, {}};
  }
  std::error_code writeNow(std::span<std::string_view>& parts, bool) override {
    if (writes++ == failWrite) return asio::error::broken_pipe;
    if (writesBlock && (blockNext_ = !blockNext_)) return {};
    std::size_t room = writeLimit == 0 ? SIZE_MAX : writeLimit;
    while (!parts.empty() && room > 0) {
      std::string_view& p = parts.front();
      const std::size_t n = std::min(room, p.size());
      out.append(p.substr(0, n));
      p.remove_prefix(n);
      room -= n;
      if (p.empty()) parts = parts.subspan(1);
    }
    return {};
  }
  platform::Awaitable<std::error_code> waitReadable() override {
    ++readWaits;
    // A peer that stays with nothing more to send would be waited for
    // without end: the test ends the connection there.
    if (incoming.empty() && peerStays) co_return asio::error::operation_aborted;
    co_return std::error_code{};
  }
  platform::Awaitable<std::error_code> waitWritable() override {
    ++writeWaits;
    co_return std::error_code{};
  }
  platform::Awaitable<SendResult> sendFile(platform::File& file, std::int64_t offset, std::int64_t count) override {
    const int n = fileSends++;
    if (n == failSendFile) co_return SendResult{0, asio::error::broken_pipe, false};
    const std::int64_t upTo = n == failFileRead ? count / 2 : count;
    SendResult r;
    char buf[4096];
    while (r.sent < upTo) {
      std::size_t got = 0;
      const auto want = static_cast<std::size_t>(std::min<std::int64_t>(upTo - r.sent, sizeof buf));
      if (auto ec = file.readAt(offset + r.sent, buf, want, got)) co_return SendResult{r.sent, ec, true};
      if (got == 0) break;
      out.append(buf, got);
      r.sent += static_cast<std::int64_t>(got);
    }
    if (n == failFileRead) co_return SendResult{r.sent, asio::error::fault, true};
    co_return r;
  }
  std::string peer() const override { return "192.0.2.1:4000"; }

 private:
  bool blockNext_ = false;
};

class FunctionHandler final : public Handler {
 public:
  explicit FunctionHandler(std::function<void(const RequestInfo&, Reply&)> f) : f_(std::move(f)) {}
  void serve(const RequestInfo& request, Reply& response) override { f_(request, response); }

 private:
  std::function<void(const RequestInfo&, Reply&)> f_;
};

// A file of 100,000 bytes for reply bodies, each byte telling its offset
// apart from its neighbours', removed with the fixture.
class ScratchFile {
 public:
  ScratchFile() {
    const auto* test = ::testing::UnitTest::GetInstance();
    path_ = std::filesystem::temp_directory_path() /
            ("sitebox-" + std::string(test->current_test_info()->name()) + "-" + std::to_string(test->random_seed()));
    for (int i = 0; i < 100000; ++i) content_.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26));
    std::ofstream(path_, std::ios::binary) << content_;
  }
  ~ScratchFile() { std::filesystem::remove(path_); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& content() const { return content_; }
  platform::File open() const {
    platform::File f;
    EXPECT_FALSE(platform::File::open(path_.string(), f));
    return f;
  }

 private:
  std::filesystem::path path_;
  std::string content_;
};

// Runs a whole connection over `t` to its end: as the service does, a busy
// period each time there is something to read; when the peer stays but has
// nothing more to send, the connection is left waiting for it.
inline void serve(MemoryTransport& t, Handler& handler) {
  asio::io_context context;
  ConnectionState c{t, handler, Input(t)};
  bool done = false;
  asio::co_spawn(context, [&]() -> platform::Awaitable<void> {
    while ((t.ended = co_await serveBusyPeriod(c)) == End::idle) {
      if (t.incoming.empty() && t.peerStays) {
        t.waitedForRequest = true;
        break;
      }
    }
    done = true;
  }, asio::detached);
  context.run();
  EXPECT_TRUE(done) << "the connection ended";
}

// The bytes sent, with every Date value masked.
inline std::string masked(const std::string& wire) {
  return std::regex_replace(wire, std::regex("Date: [^\r]*"), "Date: D");
}

}  // namespace sitebox::http::testing
