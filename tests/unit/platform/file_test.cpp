// The same contract for the POSIX and the Windows File (the latter under Wine).
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "site/path_rules.h"
#include "site/site_file_system.h"

namespace sitebox::platform {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    root_ = fs::temp_directory_path() / ("sitebox-file-" + std::to_string(seed()));
    fs::create_directories(root_ / "sub");
    write(root_ / "a.txt", "0123456789");
    write(root_ / fs::path(u8"caf\u00e9.txt"), "");
    write(root_ / ".hidden", "h");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  static void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string path(const char* rel) const { return utf8(root_ / fs::path(rel)); }

  fs::path root_;
};

TEST_F(FileTest, ReadsAtTheOffsetItIsGiven) {
  File f;
  FileStatus st;
  ASSERT_FALSE(File::open(path("a.txt"), f, &st));
  EXPECT_FALSE(st.isDirectory);
  EXPECT_EQ(st.size, 10);
  EXPECT_GT(st.modTime.seconds, 1600000000);
  // In this order: a read moves nothing that a later one starts from.
  struct Case { std::int64_t offset; std::size_t size; const char* bytes; } cases[] = {
      {8, 4, "89"},       // short at the end
      {0, 4, "0123"},     // back to the start after a read further on
      {3, 2, "34"},
      {10, 4, ""},        // at the end
      {1LL << 33, 4, ""}, // far past it (an offset beyond 32 bits)
      {2, 0, ""},
  };
  for (const auto& c : cases) {
    char buf[8];
    std::size_t got = 99;
    ASSERT_FALSE(f.readAt(c.offset, buf, c.size, got)) << c.offset;
    EXPECT_EQ(std::string(buf, got), c.bytes) << c.offset;
  }
  char buf[4];
  std::size_t got = 99;
  EXPECT_TRUE(f.readAt(-1, buf, 4, got));
  EXPECT_EQ(got, 0u);
}

TEST_F(FileTest, FolderMembersWithoutDotEntries) {
  File dir;
  FileStatus st;
  ASSERT_FALSE(File::open(utf8(root_), dir, &st));
  EXPECT_TRUE(st.isDirectory);
  for (int round = 0; round < 2; ++round) {  // a second read starts again from the top
    DirMembers members;
    ASSERT_FALSE(dir.readMembers(members));
    members.sort([](const DirMember& a, const DirMember& b) { return a.name < b.name; });
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].name, ".hidden");
    EXPECT_EQ(members[1].name, "a.txt");
    EXPECT_EQ(members[2].name, "caf\xC3\xA9.txt");
    EXPECT_EQ(members[3].name, "sub");
    EXPECT_TRUE(members[3].isDirectory);
    EXPECT_FALSE(members[1].isDirectory);
  }
}

TEST_F(FileTest, MissingEntriesAreNotFound) {
  File f;
  EXPECT_EQ(classifyError(File::open(path("missing.txt"), f)), ErrorClass::notFound);
  EXPECT_EQ(classifyError(File::open(path("missing/x"), f)), ErrorClass::notFound);
  EXPECT_FALSE(f.isOpen());
}

TEST_F(FileTest, MovedFileKeepsItsHandle) {
  File a;
  ASSERT_FALSE(File::open(path("a.txt"), a));
  File b = std::move(a);
  EXPECT_FALSE(a.isOpen());
  char c;
  std::size_t got = 0;
  ASSERT_FALSE(b.readAt(1, &c, 1, got));
  EXPECT_EQ(std::string(&c, got), "1");
  b.close();
  EXPECT_FALSE(b.isOpen());
}

TEST_F(FileTest, SiteFileSystemNamesAndRefusals) {
  site::SiteFileSystem files(utf8(root_));
  // Names come cleaned, as the site handler cleans a request's path, and
  // stay as long as the entries opened by them.
  std::vector<std::string> names;
  auto open = [&](std::string_view path, site::SiteEntry& e) {
    return files.open(names.emplace_back(site::cleanSlashPath(path)), e);
  };
  site::SiteEntry entry;
  ASSERT_FALSE(open("/sub/../a.txt", entry));
  site::EntryInfo info = entry.info();
  EXPECT_EQ(info.name, "a.txt");
  EXPECT_EQ(info.size, 10);
  ASSERT_FALSE(open("/", entry));
  info = entry.info();
  EXPECT_TRUE(info.isDirectory);
  EXPECT_EQ(info.name, utf8(root_.filename()));
  DirMembers members;
  ASSERT_FALSE(entry.readEntries(members));
  EXPECT_EQ(members.size(), 4u);

  // ".." stops at the site's root: this names "<root>/<root>/a.txt".
  EXPECT_EQ(open("/../" + utf8(root_.filename()) + "/a.txt", entry).kind, site::OpenErrorKind::notFound);
  EXPECT_EQ(open("/a.txt/b", entry).kind, site::OpenErrorKind::notFound);
  EXPECT_EQ(open("/nope", entry).kind, site::OpenErrorKind::notFound);
  EXPECT_EQ(open("/con", entry).kind, site::OpenErrorKind::unsafePath);
  EXPECT_EQ(open(std::string("/a.txt\0", 7), entry).kind, site::OpenErrorKind::unsafePath);
}

}  // namespace
}  // namespace sitebox::platform
