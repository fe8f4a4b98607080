#include "site/multipart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sitebox::site {
namespace {

namespace fs = std::filesystem;

// A file whose bytes are a pattern of their offset, so a wrong offset or
// count shows in the body.
class MultipartBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("sitebox-multipart-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::string content;
    for (int i = 0; i < 100000; ++i) content.push_back(patternByte(i));
    std::ofstream(path_, std::ios::binary) << content;
  }
  void TearDown() override { fs::remove(path_); }

  static char patternByte(std::int64_t offset) { return static_cast<char>('a' + offset % 26); }

  // The whole body, piece by piece, as the service sends it: bytes are
  // gathered, and what was gathered is put out before a file range.
  std::string render(const std::vector<ByteRange>& ranges, std::string_view type, std::int64_t size,
                     std::string_view boundary) {
    platform::File file;
    EXPECT_FALSE(platform::File::open(path_.string(), file));
    MultipartBody body(ranges, std::string(type), size, std::string(boundary), std::move(file));
    std::string out;
    std::vector<std::string_view> gathered;
    for (http::BodyPiece p; body.next(p);) {
      if (p.file == nullptr) {
        gathered.push_back(p.bytes);
        continue;
      }
      for (std::string_view g : gathered) out += g;
      gathered.clear();
      for (std::int64_t i = 0; i < p.count; ++i) out += patternByte(p.offset + i);
    }
    for (std::string_view g : gathered) out += g;
    return out;
  }

  fs::path path_;
};

TEST_F(MultipartBodyTest, ExactBytes) {
  const std::string b(60, 'b');
  EXPECT_EQ(render({{0, 3}, {8, 2}, {0, 3}}, "text/plain; charset=utf-8", 10, b),
            "--" + b + "\r\nContent-Range: bytes 0-2/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nabc"
            "\r\n--" + b + "\r\nContent-Range: bytes 8-9/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nij"
            "\r\n--" + b + "\r\nContent-Range: bytes 0-2/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nabc"
            "\r\n--" + b + "--\r\n");
}

TEST_F(MultipartBodyTest, LengthEqualsTheBody) {
  std::vector<ByteRange> many;
  for (std::int64_t i = 0; i < 100; ++i) many.push_back({i * 3, 2});
  struct Case { std::vector<ByteRange> ranges; std::string type; std::int64_t size; } cases[] = {
      {{{0, 100}, {200, 100}}, "text/plain; charset=utf-8", 1000},
      {{{0, 1}, {999, 1}, {0, 1000}}, "", 1000},
      {{{9, 1}, {0, 9}}, "application/octet-stream", 10},
      {{{0, 5}, {99999, 1}}, "image/png", 100000},
      {many, "text/plain", 1000},
  };
  for (const auto& c : cases) {
    const std::string body = render(c.ranges, c.type, c.size, makeBoundary());
    EXPECT_EQ(static_cast<std::int64_t>(body.size()), multipartLength(c.ranges, c.type, c.size)) << c.type;
  }
  // Spot check: two parts of 100 bytes of a 1000-byte text file.
  EXPECT_EQ(render(cases[0].ranges, cases[0].type, 1000, makeBoundary()).size(), 551u);
}

}  // namespace
}  // namespace sitebox::site
