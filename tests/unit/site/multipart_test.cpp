#include "site/multipart.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <string>

namespace sitebox::site {
namespace {

// Collects the body; file bytes are a pattern of their offset, so a wrong
// offset or count shows in the bytes. Fails the n-th operation if asked.
class RecordingSink final : public ByteSink {
 public:
  std::string body;
  int failAt = -1;
  int operations = 0;

  asio::awaitable<std::error_code> write(std::string_view bytes) override {
    if (operations++ == failAt) co_return std::make_error_code(std::errc::broken_pipe);
    body += bytes;
    co_return std::error_code{};
  }
  asio::awaitable<std::error_code> copy(SiteEntry&, std::int64_t offset, std::int64_t count) override {
    if (operations++ == failAt) co_return std::make_error_code(std::errc::io_error);
    for (std::int64_t i = 0; i < count; ++i) body += patternByte(offset + i);
    co_return std::error_code{};
  }
  static char patternByte(std::int64_t offset) { return static_cast<char>('a' + offset % 26); }
};

std::error_code run(const std::vector<ByteRange>& ranges, std::string_view type, std::int64_t size,
                    std::string_view boundary, RecordingSink& sink) {
  asio::io_context io;
  SiteEntry entry;
  std::error_code result = std::make_error_code(std::errc::operation_canceled);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    result = co_await writeMultipartBody(ranges, type, size, boundary, entry, sink);
  }, asio::detached);
  io.run();
  return result;
}

TEST(WriteMultipartBody, ExactBytes) {
  RecordingSink sink;
  const std::string b(60, 'b');
  ASSERT_FALSE(run({{0, 3}, {8, 2}, {0, 3}}, "text/plain; charset=utf-8", 10, b, sink));
  EXPECT_EQ(sink.body,
            "--" + b + "\r\nContent-Range: bytes 0-2/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nabc"
            "\r\n--" + b + "\r\nContent-Range: bytes 8-9/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nij"
            "\r\n--" + b + "\r\nContent-Range: bytes 0-2/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nabc"
            "\r\n--" + b + "--\r\n");
}

TEST(WriteMultipartBody, LengthEqualsBytesWritten) {
  struct Case { std::vector<ByteRange> ranges; std::string type; std::int64_t size; } cases[] = {
      {{{0, 100}, {200, 100}}, "text/plain; charset=utf-8", 1000},
      {{{0, 1}, {999, 1}, {0, 1000}}, "", 1000},
      {{{9, 1}, {0, 9}}, "application/octet-stream", 10},
      {{{0, 5}, {99999, 1}}, "image/png", 100000},
  };
  for (const auto& c : cases) {
    RecordingSink sink;
    ASSERT_FALSE(run(c.ranges, c.type, c.size, makeBoundary(), sink));
    EXPECT_EQ(static_cast<std::int64_t>(sink.body.size()), multipartLength(c.ranges, c.type, c.size)) << c.type;
  }
  // Spot check: two parts of 100 bytes of a 1000-byte text file.
  RecordingSink sink;
  ASSERT_FALSE(run(cases[0].ranges, cases[0].type, 1000, makeBoundary(), sink));
  EXPECT_EQ(sink.body.size(), 551u);
}

TEST(WriteMultipartBody, StopsAtTheFirstFailure) {
  const std::vector<ByteRange> ranges = {{0, 3}, {5, 2}};
  RecordingSink whole;
  ASSERT_FALSE(run(ranges, "text/plain", 10, std::string(60, 'c'), whole));
  // Operations: head 1, bytes 1, head 2, bytes 2, closer.
  for (int failAt = 0; failAt < 5; ++failAt) {
    RecordingSink sink;
    sink.failAt = failAt;
    EXPECT_TRUE(run(ranges, "text/plain", 10, std::string(60, 'c'), sink)) << failAt;
    EXPECT_EQ(sink.operations, failAt + 1) << "nothing is attempted after a failure";
    EXPECT_TRUE(whole.body.starts_with(sink.body)) << failAt;
    EXPECT_LT(sink.body.size(), whole.body.size()) << failAt;
  }
}

}  // namespace
}  // namespace sitebox::site
