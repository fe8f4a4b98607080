// Content delivery when the file's bytes cannot be read: what is read before
// anything of the reply is decided (the first bytes for sniffing, a body
// small enough to go out with its head) fails as the server's trouble, a
// 500, never a short 200.
#include "site/content_delivery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "http/request_info.h"
#include "http/reply.h"
#include "http/service_log.h"

namespace sitebox::site {
namespace {

namespace fs = std::filesystem;

TEST(DeliverContent, AFileThatCannotBeReadBeforeTheHeadIsA500) {
  // A folder opened as the file: it opens, and every read of it fails.
  const fs::path folder = fs::temp_directory_path() /
                          ("sitebox-unreadable-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(folder);
  struct Case {
    const char* name;
    std::int64_t size;
    int status;
  } cases[] = {
      {"no-extension", 100, 500},  // sniffed
      {"small.html", 100, 500},    // read to go out with its head
      {"big.html", 100000, 200},   // sent after the head, where a failure can only cut it
      {"empty.html", 0, 200},      // nothing to read
  };
  for (const Case& c : cases) {
    platform::File file;
    ASSERT_FALSE(platform::File::open(folder.string(), file));
    platform::FileStatus status;
    status.size = c.size;
    SiteEntry entry(std::move(file), c.name, status);
    http::RequestInfo request;
    request.method = "GET";
    request.methodId = http::Method::get;
    http::Reply reply(request);
    deliverContent(reply, request, c.name, status.modTime, c.size, entry);
    EXPECT_EQ(reply.status(), c.status) << c.name;
    if (c.status == 500) {
      EXPECT_EQ(reply.header().get("Content-Type"), "text/plain; charset=utf-8") << c.name;
      EXPECT_FALSE(reply.header().has("Content-Length")) << c.name;
    }
  }
  http::ServiceLog::waitUntilWritten();
  fs::remove(folder);
}

}  // namespace
}  // namespace sitebox::site
