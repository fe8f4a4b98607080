// The cases every file-to-socket send must pass, over a real loopback
// connection: sendFileToSocket on every platform, and on Windows each of its
// two paths by name (socket_send_win32.cpp), since Wine takes only one.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/files.h"
#include "platform/socket_send.h"

namespace sitebox::platform::testing {

namespace fs = std::filesystem;
using asio::ip::tcp;

// A way to send: sendFileToSocket or one of the paths behind it.
using FileSender = Awaitable<FileSendResult> (*)(Socket&, File&, std::int64_t, std::int64_t);

// Every byte tells its own offset apart from its neighbours' and from those
// one chunk away, so a send from the wrong place shows.
inline char patternAt(std::int64_t i) { return static_cast<char>((i * 7 + i / 251) & 0xff); }

inline std::string pattern(std::int64_t from, std::int64_t n) {
  std::string s;
  for (std::int64_t i = 0; i < n; ++i) s.push_back(patternAt(from + i));
  return s;
}

inline std::string utf8(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

struct Outcome {
  FileSendResult result;
  std::string received;
};

// Sends through a connected loopback pair; the peer reads until the sender's
// half-close.
inline Outcome sendOverLoopback(FileSender send, File& file, std::int64_t offset, std::int64_t count) {
  asio::io_context ctx;
  tcp::acceptor acceptor(ctx, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  tcp::socket client(ctx);
  client.connect(acceptor.local_endpoint());
  Socket server(ctx);
  acceptor.accept(server);
  server.non_blocking(true);  // as a connection's transport makes it
  Outcome out;
  asio::co_spawn(
      ctx,
      [&]() -> Awaitable<void> {
        out.result = co_await send(server, file, offset, count);
        server.shutdown(tcp::socket::shutdown_send);
      },
      asio::detached);
  asio::co_spawn(
      ctx,
      [&]() -> Awaitable<void> {
        char buf[65536];
        while (true) {
          auto [ec, n] = co_await client.async_read_some(asio::buffer(buf),
                                                         asio::experimental::as_tuple(useAwaitable));
          out.received.append(buf, n);
          if (ec) break;
        }
      },
      asio::detached);
  ctx.run();
  return out;
}

// A folder of its own for each test.
class FileSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    root_ = fs::temp_directory_path() / ("sitebox-send-" + std::to_string(seed()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string path(const char* name) const { return utf8(root_ / name); }

  void sendsTheRangeAskedForAndStopsShortAtTheEnd(FileSender send) {
    constexpr std::int64_t kSize = 300'000;  // several of the Windows path's 64 KiB blocks
    std::ofstream(path("f.bin"), std::ios::binary) << pattern(0, kSize);
    struct Case {
      const char* what;
      std::int64_t offset, count, sent;
    } cases[] = {
        {"whole file", 0, kSize, kSize},
        {"inside, across block boundaries", 1000, 140'000, 140'000},
        {"one byte", kSize - 1, 1, 1},
        {"the file is shorter than asked", kSize - 1000, 5000, 1000},
        {"nothing left at the end", kSize, 10, 0},
    };
    for (const Case& c : cases) {
      File f;
      ASSERT_FALSE(File::open(path("f.bin"), f));
      const Outcome o = sendOverLoopback(send, f, c.offset, c.count);
      EXPECT_FALSE(o.result.error) << c.what << ": " << o.result.error.message();
      EXPECT_EQ(o.result.sent, c.sent) << c.what;
      EXPECT_TRUE(o.received == pattern(c.offset, c.sent)) << c.what;
    }
  }

  void offsetsPastFourGibibytes(FileSender send) {
    // Sparse: only the last bytes take room. The low 32 bits of the offset are
    // not zero, so a dropped high half reads from the wrong place.
    const std::int64_t at = (std::int64_t{5} << 30) + 3;
    {
      std::ofstream out(path("big.bin"), std::ios::binary);
      out.seekp(at);
      out << pattern(at, 16);
      if (!out) GTEST_SKIP() << "no room for a sparse 5 GiB file here";
    }
    File f;
    ASSERT_FALSE(File::open(path("big.bin"), f));
    const Outcome o = sendOverLoopback(send, f, at, 32);  // 16 more than there are
    EXPECT_FALSE(o.result.error) << o.result.error.message();
    EXPECT_EQ(o.result.sent, 16);
    EXPECT_TRUE(o.received == pattern(at, 16));
  }

  fs::path root_;
};

}  // namespace sitebox::platform::testing
