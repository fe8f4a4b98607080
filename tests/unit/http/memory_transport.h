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
  std::vector<std::string> incoming;
  bool peerStays = false;
  // The operation of each kind, counted from 0, that fails (-1: none).
  int failRead = -1, failWrite = -1, failSendFile = -1;

  // What happened.
  std::string out;
  int reads = 0, writes = 0, fileSends = 0;
  bool waitedForRequest = false;  // the peer stayed and the connection, idle, waited on it
  bool closedLingering = false;

  ReadResult readNow(std::span<char> into) override {
    if (incoming.empty() && peerStays) return ReadResult{0, asio::error::would_block};
    return take(into);
  }
  platform::Awaitable<ReadResult> read(std::span<char> into) override { co_return take(into); }
  std::error_code writeNow(std::span<std::string_view>& parts, bool) override {
    if (writes++ == failWrite) return asio::error::broken_pipe;
    for (std::string_view p : parts) out.append(p);
    parts = {};
    return {};
  }
  platform::Awaitable<std::error_code> write(std::span<const std::string_view> parts, bool) override {
    if (writes++ == failWrite) co_return asio::error::broken_pipe;
    for (std::string_view p : parts) out.append(p);
    co_return std::error_code{};
  }
  platform::Awaitable<SendResult> sendFile(platform::File& file, std::int64_t offset, std::int64_t count) override {
    if (fileSends++ == failSendFile) co_return SendResult{0, asio::error::broken_pipe};
    SendResult r;
    char buf[4096];
    while (r.sent < count) {
      std::size_t got = 0;
      const auto want = static_cast<std::size_t>(std::min<std::int64_t>(count - r.sent, sizeof buf));
      if (auto ec = file.readAt(offset + r.sent, buf, want, got)) co_return SendResult{r.sent, ec};
      if (got == 0) break;
      out.append(buf, got);
      r.sent += static_cast<std::int64_t>(got);
    }
    co_return r;
  }
  platform::Awaitable<void> closeLingering() override {
    closedLingering = true;
    co_return;
  }
  std::string peer() const override { return "192.0.2.1:4000"; }

 private:
  // One read, waited for or not: a memory peer never makes anyone wait.
  ReadResult take(std::span<char> into) {
    if (reads++ == failRead) return ReadResult{0, asio::error::connection_reset};
    if (incoming.empty()) {
      if (!peerStays) return ReadResult{0, asio::error::eof};
      return ReadResult{0, asio::error::operation_aborted};
    }
    std::string& next = incoming.front();
    const std::size_t n = std::min(into.size(), next.size());
    std::memcpy(into.data(), next.data(), n);
    next.erase(0, n);
    if (next.empty()) incoming.erase(incoming.begin());
    return ReadResult{n, {}};
  }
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
    while (co_await serveBusyPeriod(c)) {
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
