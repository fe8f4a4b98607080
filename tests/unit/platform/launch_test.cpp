// File identity and the environment as the browser search sees them: the same
// contract for the POSIX and the Windows implementation (the latter under Wine).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/launch.h"

namespace sitebox::platform {
namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

TEST(FileIdentity, SameFileByAnyNameButNotThroughALink) {
  const fs::path root = fs::temp_directory_path() / "sitebox-identity";
  fs::remove_all(root);
  fs::create_directories(root / "sub");
  std::ofstream(root / "a.exe") << "a";
  std::ofstream(root / "b.exe") << "a";  // same bytes, another file
  const std::string a = utf8(root / "a.exe");

  FileIdentity first, again, viaDots, hardLink, other;
  ASSERT_FALSE(fileIdentity(a, first));
  ASSERT_FALSE(fileIdentity(a, again));
  ASSERT_FALSE(fileIdentity(utf8(root / "sub" / ".." / "a.exe"), viaDots));
  ASSERT_FALSE(fileIdentity(utf8(root / "b.exe"), other));
  EXPECT_EQ(first, again);
  EXPECT_EQ(first, viaDots);
  EXPECT_NE(first, other);

  std::error_code ec;
  fs::create_hard_link(root / "a.exe", root / "sub" / "hard.exe", ec);
  if (!ec) {
    ASSERT_FALSE(fileIdentity(utf8(root / "sub" / "hard.exe"), hardLink));
    EXPECT_EQ(first, hardLink);
  }
  fs::create_symlink(root / "a.exe", root / "sub" / "soft.exe", ec);
  if (!ec) {
    FileIdentity link;
    ASSERT_FALSE(fileIdentity(utf8(root / "sub" / "soft.exe"), link));
    EXPECT_NE(first, link) << "a link is its own entry";
  }

  FileIdentity missing;
  EXPECT_TRUE(fileIdentity(utf8(root / "missing.exe"), missing));
  fs::remove_all(root);
}

TEST(EnvironmentVariable, UnsetAndEntries) {
  EXPECT_EQ(environmentVariable("SITEBOX_SURELY_NOT_SET_4711"), std::nullopt);
  // PATH is set in every environment these tests run in, and appears among
  // the entries under some spelling of its name.
  const std::optional<std::string> path = environmentVariable("PATH");
  ASSERT_TRUE(path.has_value());
  bool listed = false;
  for (const std::string& entry : environmentEntries()) {
    if (entry.size() > 5 && (entry[0] | 0x20) == 'p' && (entry[1] | 0x20) == 'a' && (entry[2] | 0x20) == 't' &&
        (entry[3] | 0x20) == 'h' && entry[4] == '=') {
      listed = listed || entry.substr(5) == *path;
    }
  }
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace sitebox::platform
