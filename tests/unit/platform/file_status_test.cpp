// The same contract for the POSIX and the Windows implementation (the latter
// runs under Wine).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/windows_path.h"
#include "platform/files.h"
#include "platform/system.h"

namespace sitebox::platform {
namespace {

namespace fs = std::filesystem;

// u8string gives UTF-8 whatever the platform's own path encoding is; its char8_t units are then
// copied into the plain string that the platform calls take.
std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}
// Building the path from a u8string marks the bytes as UTF-8. From a plain string, Windows would
// read them in its narrow code page.
fs::path fromUtf8(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

// Gives each test a folder named after it, holding an empty "folder" and a five-byte file.
class FileStatusTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("sitebox-status-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // The name is the same in every run, so what an interrupted run left behind must go first.
    fs::remove_all(root_);
    fs::create_directories(root_ / "folder");
    std::ofstream(root_ / "five.txt", std::ios::binary) << "12345";
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string path(const char* rel) const { return utf8(root_ / fromUtf8(rel)); }

  fs::path root_;
};

TEST_F(FileStatusTest, FoldersAndFiles) {
  FileStatus st;
  ASSERT_FALSE(statusFollow(path("folder"), st));
  EXPECT_TRUE(st.isDirectory);

  ASSERT_FALSE(statusFollow(path("five.txt"), st));
  EXPECT_FALSE(st.isDirectory);
  EXPECT_EQ(st.size, 5);
  const auto written = fs::last_write_time(root_ / "five.txt");
  const auto sinceEpoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  // Rounding down, not towards zero, matches nanos that are never negative: a quarter second
  // before the epoch is -1 seconds and 750000000 nanos.
  EXPECT_EQ(st.modTime.seconds, std::chrono::floor<std::chrono::seconds>(sinceEpoch).count());
  EXPECT_GE(st.modTime.nanos, 0);
  EXPECT_LT(st.modTime.nanos, 1000000000);
}

TEST_F(FileStatusTest, NotFoundClass) {
  // A missing entry, a missing parent, and a "folder" that is a file all
  // count as not found; that is what stops the start-up.
  for (const char* rel : {"missing", "missing/child", "five.txt/child"}) {
    FileStatus st;
    std::error_code ec = statusFollow(path(rel), st);
    ASSERT_TRUE(ec) << rel;
    // The system codes differ: POSIX reports a file used as a folder with another code than a
    // missing entry, yet both must land in this class.
    EXPECT_EQ(classifyError(ec), ErrorClass::notFound) << rel << ": " << ec.value();
    std::string text = errorMessage(ec);
    EXPECT_FALSE(text.empty());
    // Windows ends its system messages with a line break, which must be gone before the text is
    // put into a message.
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
  }
  // Names and paths longer than the system holds cannot exist either.
  std::string deep;
  // 40000 characters, more than the 32767 of a long Windows path and the 4096 of a Linux one.
  for (int i = 0; i < 20000; ++i) deep += "d/";
  // The first two have one name over the usual limit of 255, as the last part and in the middle;
  // the third has short names but too long a whole.
  for (const std::string& rel : {std::string(300, 'n'), "folder/" + std::string(256, 'n') + "/x", deep + "x"}) {
    FileStatus st;
    File f;
    std::error_code ec = statusFollow(path(rel.c_str()), st);
    ASSERT_TRUE(ec) << rel.size();
    EXPECT_EQ(classifyError(ec), ErrorClass::notFound) << rel.size() << ": " << ec.value();
    // Opening must class these paths just as the status call does.
    ec = File::open(path(rel.c_str()), f);
    ASSERT_TRUE(ec) << rel.size();
    EXPECT_EQ(classifyError(ec), ErrorClass::notFound) << rel.size() << ": " << ec.value();
  }
  // Portable codes pin the mapping itself, without needing a file system that produces them.
  EXPECT_EQ(classifyError(std::make_error_code(std::errc::permission_denied)), ErrorClass::accessDenied);
  EXPECT_EQ(classifyError(std::make_error_code(std::errc::no_such_file_or_directory)), ErrorClass::notFound);
  EXPECT_EQ(classifyError(std::make_error_code(std::errc::io_error)), ErrorClass::other);
}

TEST_F(FileStatusTest, NonAsciiNamesAndEmbeddedNul) {
  // One two-byte and one four-byte character; the latter takes a surrogate pair in a Windows name.
  fs::create_directories(root_ / fromUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
  FileStatus st;
  ASSERT_FALSE(statusFollow(path("caf\xC3\xA9 \xF0\x9F\x98\x80"), st));
  EXPECT_TRUE(st.isDirectory);
  // A NUL would cut the name short and name "folder" instead.
  std::error_code ec = statusFollow(path("folder") + std::string(1, '\0') + "x", st);
  EXPECT_TRUE(ec);
  // The name is refused as malformed, which must stay distinct from an entry that is merely
  // absent.
  EXPECT_NE(classifyError(ec), ErrorClass::notFound);
}

TEST_F(FileStatusTest, LinksAreFollowed) {
  std::error_code made;
  fs::create_directory_symlink(root_ / "folder", root_ / "to-folder", made);
  // "gone" is never created: the link exists but its target does not, so a status call that
  // stopped at the link would succeed.
  fs::create_symlink(root_ / "gone", root_ / "dangling", made);
  // Making links can need a privilege on Windows; without it there is nothing to test.
  if (made) GTEST_SKIP() << "no symbolic links here: " << made.message();
  FileStatus st;
  ASSERT_FALSE(statusFollow(path("to-folder"), st));
  EXPECT_TRUE(st.isDirectory);
  std::error_code ec = statusFollow(path("dangling"), st);
  ASSERT_TRUE(ec);
  EXPECT_EQ(classifyError(ec), ErrorClass::notFound);
}

TEST(ExecutablePath, IsAbsoluteAndNamesThisProgram) {
  std::string exe;
  ASSERT_FALSE(executablePath(exe));
  EXPECT_TRUE(launcher::isAbsolutePath(exe, launcher::nativePathStyle())) << exe;
  const std::string name = utf8(fromUtf8(exe).filename());
  // These are the names of the test program itself, so renaming that program means changing them
  // here.
  EXPECT_TRUE(name == "sitebox_unit_tests" || name == "sitebox_unit_tests.exe") << exe;
  FileStatus st;
  EXPECT_FALSE(statusFollow(exe, st)) << exe;
}

}  // namespace
}  // namespace sitebox::platform
